// The program's entry: the start sequence, then the main window until the program is told to quit.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "start.hpp"
#include "window.hpp"

namespace tavrin::launcher {
namespace {

// Never returns: the text goes to the process log, then to a message box, and the process ends with 1.
[[noreturn]] void fatal(const std::string& text, app::App* a) {
  if (a) {
    a->processLog(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  platform::MessageBox(kCaption, text, platform::MessageBoxError);
  std::exit(1);
}

int run(int argc, char** argv) {
  // 1. The command line.
  StartOptions opts = ScanArgs(std::vector<std::string>(argv + 1, argv + argc));
  // 2. A restarting predecessor goes first.
  if (opts.waitPid > 0) platform::WaitForExit(static_cast<int>(opts.waitPid), std::chrono::seconds(20));
  // 3. A leftover of an interrupted self-update.
  if (auto exe = platform::ExecutablePath()) {
    std::error_code ignored;
    fs::remove(fs::path(exe->string() + ".new"), ignored);
  }
  // 4. One instance per mode; a second start brings the first one forward and ends.
  Mode mode = ModeFor(opts.stand);
  auto lock = platform::TakeInstanceLock(mode.mutexName);
  if (!lock) {
    if (!opts.tray) platform::RaiseInstance(mode.mutexName, mode.title);
    return 0;
  }
  // 5. The data folder.
  fs::path data = DataFolder(mode);
  // 6. The fixed configuration.
  app::Config cfg = BuildConfig(mode);
  if (mode.stand) {
    auto save = standSaveDir(data);
    if (!save) fatal("Не удалось подготовить папку сохранений стенда:\n" + save.error().Message(), nullptr);
    cfg.SaveDir = save->string();
  }
  // 7. The application object.
  auto made = app::App::New(data, cfg);
  if (!made) fatal("Не удалось подготовить папку лаунчера:\n" + made.error().Message(), nullptr);
  std::unique_ptr<app::App> a = std::move(*made);
  // 8. What the command line asks of it.
  if (opts.tray) a->SetRestartArgs({"--tray"});
  if (opts.verify) a->SetVerifyOnBoot();
  // 9. The main window.
  return RunMainWindow(opts, mode, data, *a, *lock);
}

}  // namespace
}  // namespace tavrin::launcher

int main(int argc, char** argv) {
  // Termination requests are taken by the window's loop, not by whichever thread happens to run.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  return tavrin::launcher::run(argc, argv);
}
