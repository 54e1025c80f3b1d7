/*
 * Sets up and tears down the launcher's App and keeps what its operations share: settings,
 * journal, page events and background tasks. New makes the folder, opens the journal and then
 * loads the settings, since loading may itself save and journal a failure. A journal line goes to
 * the process log, then into a bounded list in memory, then to the page through emit. A line may
 * be journalled while mu is held, so an event sink, or code holding logMu or emitMu, must not take
 * mu.
 */
#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "autostart/autostart.hpp"
#include "core/files.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {

// profile and cache are built from the member root, as the parameter rootDir has been moved from;
// root therefore has to be declared before them in the class.
App::App(fs::path rootDir, Config config)
    : cfg(std::move(config)),
      root(std::move(rootDir)),
      profile(root / "profile"),
      cache(root / "cache"),
      client(std::make_shared<core::HttpClient>(std::chrono::duration_cast<std::chrono::milliseconds>(kClientTimeout))),
      // Ends at once: the journal's lines are written unbuffered, and neither the tasks nor the window
      // are waited for (this may run on any thread).
      exitProcess([](int code) {
        // std::_Exit runs no destructors and need not flush C streams, so they are flushed by hand
        // first.
        std::fflush(nullptr);
        std::_Exit(code);
      }) {}

void App::Stop() {
  // Waits for an update or a rollback that is replacing the program: it ends the process itself.
  std::lock_guard exiting(exitMu);
  stopped = true;
  life.Cancel();
}

App::~App() {
  Stop();
  std::vector<Task> running;
  {
    std::lock_guard lock(tasksMu);
    // The list is taken out under the lock and joined without it, so a task that calls go while it
    // ends can still get tasksMu instead of blocking the join.
    running.swap(tasks);
  }
  running.clear();  // joins
}

// Runs the task on its own thread with a context that Stop cancels. The task has to watch that
// context, because the destructor waits for the thread.
void App::go(std::function<void(const core::Context&)> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  core::Context ctx = life.WithCancel();
  std::lock_guard lock(tasksMu);
  // Erasing a Task joins its thread, so only those whose flag is set go: their work is over and
  // the join is brief.
  std::erase_if(tasks, [](const Task& t) { return t.done->load(); });
  tasks.push_back({std::jthread([task = std::move(task), ctx, done] {
                     task(ctx);
                     done->store(true);
                   }),
                   done});
}

core::Result<std::unique_ptr<App>> App::New(const fs::path& root, Config cfg) {
  std::unique_ptr<App> a(new App(root, std::move(cfg)));
  if (auto made = core::MakeDirs(a->root); !made) return core::Fail(made.error());
  if (auto exe = platform::ExecutablePath()) a->exePath = core::Utf8FromPath(*exe);
  a->openJournal();
  a->loadSettings();
  if (a->settings.Autostart && a->cfg.SaveDir.empty()) {
    (void)autostart::Set(true, a->exePath);  // keeps a moved or updated executable registered
  }
  a->makeChat();
  a->logf("start", "launcher %s start (%s/%s)", a->cfg.Version, platform::OsName(), platform::Arch());
  if (a->cfg.ManifestKeys.empty()) {
    a->logf("manifest_unchecked", "manifests are not checked: this build carries no signing key");
  } else {
    std::string ids;
    for (const auto& key : a->cfg.ManifestKeys) ids += (ids.empty() ? "" : ", ") + key.IdText();
    a->logf("manifest_keys", "manifests of the channel %s are checked: signed by key %s", a->cfg.Channel, ids);
  }
  return a;
}

void App::openJournal() {
  fs::path file = root / "launcher.log";
  auto opened = core::FileWriter::Open(file, core::FileWriter::Mode::Append);
  if (!opened) return;
  std::error_code ec;
  // The file is closed before the rename, because Windows can refuse to rename an open file. The
  // rename replaces an older launcher.log.1; if it fails, the second open goes on appending to the
  // same file.
  if (auto size = fs::file_size(file, ec); !ec && size > kJournalRotateAbove) {
    (void)opened->Close();
    std::error_code ignored;
    fs::rename(file, root / "launcher.log.1", ignored);
    auto reopened = core::FileWriter::Open(file, core::FileWriter::Mode::Append);
    if (reopened) journalFile.emplace(std::move(*reopened));
    return;
  }
  journalFile.emplace(std::move(*opened));
}

// A missing or unreadable file, or one that is no JSON object, leaves the settings as they were,
// with no journal line.
void App::loadSettings() {
  auto text = core::ReadFile(root / "settings.json");
  if (!text) return;
  auto doc = core::ParseJson(*text);
  if (!doc || !doc->is_object()) return;
  auto loaded = DecodeSettings(*doc);
  std::lock_guard lock(mu);
  settings = std::move(loaded.settings);
  if (loaded.plainPassword) (void)saveSettings();  // the plain password leaves the file at once
}

// The caller holds mu, as settings is read here without locking. A failure is journalled and
// returned, but the changed settings stay in force in memory.
core::Result<void> App::saveSettings() {
  auto text = EncodeSettings(settings);
  if (!text) {
    logf("settings_err", "settings: %v", text.error());
    return core::Fail(text.error());
  }
  if (auto written = core::WriteFileAtomic(root / "settings.json", *text, fs::perms(0600)); !written) {
    logf("settings_err", "settings: %v", written.error());
    return written;
  }
  return {};
}

void App::processLog(std::string_view text) {
  std::string out = LocalStamp(UnixNow());
  out += ' ';
  out += text;
  out += '\n';
  // Each output is independent: one that fails (a windowed process has no usable standard error) does
  // not keep the line from the other.
  std::fwrite(out.data(), 1, out.size(), stderr);
  if (journalFile) (void)journalFile->Write(out);
}

void App::logLine(const std::string& key, const std::string& format, std::vector<std::string> args) {
  // Members are initialised in the order written, so FillFormat reads args before the last member
  // moves it away.
  LogLine line{.TS = UnixNow(), .Line = FillFormat(format, args), .Key = key, .Args = std::move(args)};
  processLog(line.Line);
  core::OrderedJson payload = ToJson(line);
  {
    std::lock_guard lock(logMu);
    lines.push_back(std::move(line));
    while (lines.size() > kJournalLines) lines.pop_front();
  }
  // Sent after logMu is released, so a sink may call Log().
  emit("log", payload);
}

core::JournalFn App::journal() {
  return [this](const std::string& key, const std::string& format, const std::vector<std::string>& args) {
    logLine(key, format, args);
  };
}

std::vector<LogLine> App::Log() const {
  std::lock_guard lock(logMu);
  return {lines.begin(), lines.end()};
}

app::Settings App::Settings() const {
  std::lock_guard lock(mu);
  return settings;
}

void App::SetSetting(const std::string& key, const core::Json& value) {
  // Anything but a JSON true counts as false. For "autoupdate" this means that the text "true"
  // sets ManualUpdate, just as false does.
  auto boolean = [&] { return value.is_boolean() && value.get<bool>(); };
  std::lock_guard lock(mu);
  if (key == "lang") {
    if (value.is_string() && (value == "ru" || value == "en")) settings.Lang = value.get<std::string>();
  } else if (key == "autoplay") {
    settings.Autoplay = boolean();
  } else if (key == "close") {
    settings.Close = boolean();
  } else if (key == "autostart") {
    settings.Autostart = boolean();
    if (auto set = autostart::Set(settings.Autostart, exePath); !set) logf("autostart_err", "autostart: %v", set.error());
  } else if (key == "character") {
    settings.Character = value.is_string() ? value.get<std::string>() : "";
  } else if (key == "autoupdate") {
    settings.ManualUpdate = !boolean();
  } else if (key == "game_build") {
    // Only a Linux build of the game can be chosen; anything else goes back to the detection.
    const auto build = value.is_string() ? steam::BuildNamed(value.get<std::string>()) : std::nullopt;
    settings.GameBuild = build && *build != steam::GameBuild::Windows ? value.get<std::string>() : "";
  } else if (key.starts_with("optional:")) {
    // The prefix "optional:" is 9 characters long, so "optional:Foo" gives "Foo". Switching a name
    // off erases its entry instead of storing false.
    std::string name = key.substr(9);
    if (boolean()) {
      settings.Optional[name] = true;
    } else {
      settings.Optional.erase(name);
    }
  }
  (void)saveSettings();
}

void App::SetPassword(const std::string& password) {
  std::lock_guard lock(mu);
  settings.Password = std::string(core::TrimSpace(password));
  (void)saveSettings();
}

void App::SetVerifyOnBoot() {
  std::lock_guard lock(mu);
  verifyOnBoot = true;
}

bool App::VerifyOnBoot() const {
  std::lock_guard lock(mu);
  return verifyOnBoot;
}

void App::SetEmitter(Emitter e) {
  std::lock_guard lock(emitMu);
  emitter = std::move(e);
}

void App::SetOnExit(std::function<void()> hook) {
  std::lock_guard exiting(exitMu);
  onExit = std::move(hook);
}

void App::SetOnHandOver(std::function<void()> hook) {
  std::lock_guard exiting(exitMu);
  onHandOver = std::move(hook);
}

void App::SetProcessExit(std::function<void(int)> exit) {
  std::lock_guard exiting(exitMu);
  exitProcess = std::move(exit);
}

void App::SetExePath(std::string path) { exePath = std::move(path); }

void App::SetRestartArgs(std::vector<std::string> args) {
  std::lock_guard lock(mu);
  restartArgs = std::move(args);
}

// The sink is copied and called outside emitMu, so a slow one does not hold up SetEmitter. It must
// be callable, as an empty std::function throws; for silence, set a function that does nothing.
void App::emit(const std::string& type, const core::OrderedJson& payload) {
  Emitter sink;
  {
    std::lock_guard lock(emitMu);
    sink = emitter;
  }
  sink(type, payload);
}

}  // namespace tavrin::app

namespace tavrin::app {

void App::migrateCharacters(const core::Context& ctx) {
  std::shared_ptr<const steam::Install> located;
  {
    std::lock_guard lock(mu);
    // The copied pointer keeps this install alive, so the work below needs no lock even if game is
    // replaced meanwhile.
    located = game;
  }
  if (!located) return;
  migrateAccountCharacters(ctx, *client,
                           {.steamDir = core::PathFromUtf8(located->SteamDir),
                            .manifestURL = cfg.ManifestURL,
                            .saveDir = cfg.SaveDir,
                            .gameData = steam::GameDataDir(*located, cfg.AppID),
                            .appID = cfg.AppID},
                           journal());
}

std::vector<std::string> App::Characters() const {
  std::shared_ptr<const steam::Install> located;
  {
    std::lock_guard lock(mu);
    located = game;
  }
  return charactersOf(located.get());
}

// Uses the install it is given and does not read game itself. Null, which Characters passes when
// no game was located, is handed on to gameDataDir.
std::vector<std::string> App::charactersOf(const steam::Install* located) const {
  return app::Characters(cfg.SaveDir, gameDataDir(located));
}

}  // namespace tavrin::app
