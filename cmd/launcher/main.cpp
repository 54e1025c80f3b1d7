// The program's entry: the start sequence, then the main window until the program is told to quit.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/app.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "start.hpp"
#include "webview/webview.hpp"
#include "window.hpp"

namespace tavrin::launcher {
namespace {

// A test build (TAVRIN_AUTOMATION_BUILD=1) may be driven by WebDriver and pointed at another site; the
// normal program can do neither.
constexpr bool kTestBuild = TAVRIN_AUTOMATION_BUILD;

// How long a start waits for an instance that is going: one that restarts us, or one that is closing.
constexpr std::chrono::seconds kPredecessorWait{20};

// The shell's waits; a test build takes shorter ones in milliseconds from the environment so that its
// tests run in seconds.
ShellTiming shellTiming() {
  ShellTiming t;
  if (!kTestBuild) return t;
  auto take = [](const char* name, std::chrono::milliseconds& into) {
    const char* v = std::getenv(name);
    if (auto ms = core::ParseInt64(v ? v : ""); ms && *ms > 0) into = std::chrono::milliseconds(*ms);
  };
  take("TAVRIN_TEST_HIDE_AFTER_MS", t.hideAfterLaunch);
  take("TAVRIN_TEST_UPDATE_EVERY_MS", t.updates.every);
  // The page server answers once this file exists (for at most a minute), so that a test sees the window
  // before the page.
  if (const char* gate = std::getenv("TAVRIN_TEST_PAGE_GATE"); gate && *gate)
    t.holdPage = [file = core::PathFromUtf8(gate)] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      std::error_code ignored;
      while (!fs::exists(file, ignored) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
  return t;
}

int run(int argc, char** argv) {
  // 1. The command line.
  std::vector<std::string> args = platform::Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());  // the program itself
  StartOptions opts = ScanArgs(args);
  if (opts.version) {
    std::printf("Tavrin Plus launcher %s\n", BuildConfig(ModeFor(false)).Version.c_str());
    return 0;
  }
  opts.automation = kTestBuild && std::ranges::find(args, "--automation") != args.end();
  webview::ClearEngineEnvironment(opts.automation);  // before any thread of the program starts
  // 2. A restarting predecessor goes first: the lock is ours once it has let go of it or ended.
  // 4. One instance per mode; a second start brings the first one forward and ends. A first one that
  // is closing takes no raise request: this start then waits for its lock and goes on in its place.
  Mode mode = ModeFor(opts.stand);
  auto lock = opts.waitPid > 0 ? platform::AwaitInstanceLock(mode.mutexName, kPredecessorWait, static_cast<int>(opts.waitPid))
                               : platform::TakeInstanceLock(mode.mutexName);
  if (!lock) {
    if (opts.tray || platform::RaiseInstance(mode.mutexName, mode.title)) return 0;
    lock = platform::AwaitInstanceLock(mode.mutexName, kPredecessorWait);
    if (!lock) return 0;
  }
  // 3. A leftover of an interrupted self-update, removed only once the lock is ours: the instance that
  // holds it may be downloading an update into that file right now.
  if (auto exe = platform::ExecutablePath()) {
    fs::path next = *exe;
    next += ".new";
    std::error_code ignored;
    fs::remove(next, ignored);
  }
  // 5. The data folder.
  fs::path data = DataFolder(mode);
  // 6. The fixed configuration.
  app::Config cfg = BuildConfig(mode);
  if (const char* site = std::getenv("TAVRIN_TEST_SITE_URL"); kTestBuild && site && *site) cfg = BuildConfig(mode, site);
  auto keys = ParseKeys(TAVRIN_MANIFEST_KEYS);
  if (!keys) fatal("Ключ подписи сборки, встроенный в лаунчер, повреждён:\n" + keys.error().Message(), nullptr);
  cfg.ManifestKeys = std::move(*keys);
  if (mode.stand) {
    auto save = standSaveDir(data);
    if (!save) fatal("Не удалось подготовить папку сохранений стенда:\n" + save.error().Message(), nullptr);
    cfg.SaveDir = core::Utf8FromPath(*save);
  }
  // 7. The application object.
  auto made = app::App::New(data, cfg);
  if (!made) fatal("Не удалось подготовить папку лаунчера:\n" + made.error().Message(), nullptr);
  std::unique_ptr<app::App> a = std::move(*made);
  // 8. What the command line asks of it. A new build started by an update takes over the lock.
  a->SetOnHandOver([held = lock.get()] { held->Release(); });
  if (opts.tray) a->SetRestartArgs({"--tray"});
  if (opts.verify) a->SetVerifyOnBoot();
  // 9. The main window.
  return RunMainWindow(opts, mode, data, *a, *lock, shellTiming());
}

}  // namespace
}  // namespace tavrin::launcher

int main(int argc, char** argv) {
  tavrin::platform::RestrictLibrarySearch();
  // Termination requests are taken by the window's loop, not by whichever thread happens to run.
  tavrin::platform::HoldTerminationRequests();
  return tavrin::launcher::run(argc, argv);
}
