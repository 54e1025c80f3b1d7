#pragma once
// The application object: it owns the configuration, the settings, the journal and the state of the
// launcher, and every operation of the page is one of its methods.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/characters.hpp"
#include "app/config.hpp"
#include "app/errors.hpp"
#include "app/journal.hpp"
#include "app/settings.hpp"
#include "chat/chat.hpp"
#include "core/context.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/pacing.hpp"
#include "install/installer.hpp"
#include "manifest/manifest.hpp"
#include "steam/steam.hpp"

namespace tavrin::app {

namespace fs = std::filesystem;

// The event sink: an event type and its payload, called from any task. It must not block and must not
// call back into the App.
using Emitter = std::function<void(const std::string& type, const core::OrderedJson& payload)>;

// A manifest the launcher took: the record and, when it was signed, its bytes, its signature and what
// the signature says.
struct SignedManifest {
  manifest::Manifest m;
  std::string bytes;
  std::string signature;
  sign::Verified verified;
};
// Whether an error is the refusal of a manifest: a signature that does not verify ("signature") or one
// older than the newest accepted ("old_manifest"). A sync never falls back to its cached copy then.
bool IsRefusal(const core::Error& err);

// The snapshot the page reads at start.
struct State {
  std::string Version;
  std::string Profile;
  double CacheMB = 0;
  bool PasswordSet = false;
  std::string Password;
  core::OrderedJson Settings;  // the page's view of the settings, keys sorted
  std::string Site;
  std::string Host;
  std::int64_t Port = 0;
  std::string Update;
  std::vector<std::string> Characters;  // encoded as null when empty
  std::string MapURL;
  std::string MapURLEn;
  std::string ChatURL;
  bool VerifyOnBoot = false;
  bool FirstRun = false;
  std::string PreviousBuild;
  bool CanRollback = false;
  bool Packaged = false;  // installed by a system package: updates are announced, not installed
  std::string OS;  // "windows" or "linux": the page words what depends on the system
};
// Every key, always, in the page's order.
core::OrderedJson ToJson(const State& state);

// What downloading the modpack would weigh.
struct Estimate {
  std::string Version;    // the modpack version of the fetched manifest
  std::int64_t Count = 0;  // client packages the player would install
  std::int64_t Bytes = 0;  // the sizes the package servers announced, summed (saturating)
  std::int64_t Known = 0;  // how many of them announced a size
  std::string Configs;    // the config set's version
};
core::OrderedJson ToJson(const Estimate& estimate);

// The total size of the files below a folder in MiB; unreadable entries are skipped, a missing folder is 0.
double dirSizeMB(const fs::path& folder);
// The game version named by the newest of the logs written after `since` (Unix seconds) that names one
// (on equal times the earlier log in the list); "" when none does.
std::string gameVersion(std::int64_t since, const std::vector<fs::path>& logs);
// The version of the first "Valheim version: " line in the first 512 KiB of a log, or "".
std::string versionIn(const fs::path& log);
// The manifest without the optional packages that are not switched on.
manifest::Manifest wanted(const manifest::Manifest& m, const std::set<std::string>& switchedOn);
// The text with the password replaced by "***" where it stands as a whole value: bounded on both sides by
// the text's ends, white space, quotes or the signs that part values (= , ; brackets). Elsewhere the
// same characters belong to something else (a version, a name) and stay. An empty password changes nothing.
std::string maskPassword(std::string_view text, std::string_view password);
// Deletes the installed loader, mods and state from a profile, keeping config backups; missing entries
// are no error, the first failed deletion stops and is the result.
core::Result<void> dropInstalledFiles(const fs::path& profile);
// A file's time and size at one moment; `exists` is false when it could not be read.
struct LogMark {
  bool exists = false;
  fs::file_time_type time{};
  std::uintmax_t size = 0;
  bool operator==(const LogMark&) const = default;
};
LogMark logMark(const fs::path& log);
// Whether the game runs: a process named "valheim.exe" or "valheim.x86_64" (any letter case).
bool gameRunning();
// Whether version a is older than version b: dot-separated parts compared as integers where both parse,
// else as text.
bool versionLess(const std::string& a, const std::string& b);
// Puts the downloaded build in the place of the executable, keeping the running one at "<exe>.old", and
// starts it with the arguments plus "--wait-pid" and our id: its process id. On failure everything is as
// it was.
core::Result<int> swapAndRestart(const fs::path& exe, const fs::path& downloaded, std::vector<std::string> args);
// Puts "<exe>.old" back in the place of the executable, keeping the running one at "<exe>.new", and
// starts it the same way. On failure everything is as it was.
core::Result<void> rollbackLauncher(const fs::path& exe, std::vector<std::string> args);

class App {
 public:
  static constexpr std::size_t kJournalLines = 600;
  static constexpr std::uintmax_t kJournalRotateAbove = 2 * 1024 * 1024;
  static constexpr std::chrono::seconds kClientTimeout{600};

  // Creates the data folder, opens the journal (rotating it when it is too big), reads the settings and
  // writes the "start" line. Fails only when the data folder cannot be created.
  static core::Result<std::unique_ptr<App>> New(const fs::path& root, Config cfg);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Cancels `life` and joins every task of the application.
  ~App();
  // Tells every task of the application (sync, watchers, chat) to end without waiting for them; from
  // then on no update or rollback replaces the program. One that is doing so already is waited for.
  void Stop();

  // One journal line: to the journal outputs with the local time in front, to the in-memory journal
  // and to the page as a "log" event.
  template <class... Args>
  void logf(std::string_view key, std::string_view format, const Args&... args) {
    logLine(std::string(key), std::string(format), {ArgText(args)...});
  }
  void logLine(const std::string& key, const std::string& format, std::vector<std::string> args);
  // logLine as a callback for the installer and the other workers that write journal lines.
  core::JournalFn journal();

  // One line of the process log: the journal outputs only (standard error and "launcher.log").
  void processLog(std::string_view text);

  std::vector<LogLine> Log() const;
  app::Settings Settings() const;
  void SetSetting(const std::string& key, const core::Json& value);
  void SetPassword(const std::string& password);
  void SetVerifyOnBoot();
  bool VerifyOnBoot() const;
  void SetEmitter(Emitter emitter);
  void SetOnExit(std::function<void()> hook);
  // Runs once a new build has been started, before it is waited for: lets go of what the new build
  // needs to come up (the instance lock).
  void SetOnHandOver(std::function<void()> hook);
  // A build started by an update tells the one that started it (the "--wait-pid" process) that its
  // window is up; the update in that process waits for this before it ends.
  void WindowUp(int predecessor);
  void SetRestartArgs(std::vector<std::string> args);

  // Copies the characters that the server knows for the player's Steam account into the launcher's own
  // folder; without a located game it does nothing. Failures go to the journal.
  void migrateCharacters(const core::Context& ctx);
  // The characters in the launcher's own folder.
  std::vector<std::string> Characters() const;
  // Those characters with the located game passed in, for a caller that holds mu.
  std::vector<std::string> charactersOf(const steam::Install* located) const;

  // ---- State snapshot ---------------------------------------------------------------------------
  State GetState() const;
  // The profile's size in MB: counted file by file only when the installer's record has changed since the
  // last count, which "profile-size.json" keeps beside the record's SHA-256; otherwise that count.
  double profileMB();
  bool firstRun() const;
  std::string previousBuild() const;
  bool canRollback() const;
  // Whether the previous build said that it checks manifest signatures; a build from before such records
  // did not.
  bool previousChecksSignatures() const;

  // ---- Sync ---------------------------------------------------------------------------------------
  // Starts a sync on a task of its own; does nothing while one runs. Asked for while an update or a
  // rollback runs, it runs once that has returned (verifying when any of the requests asked for it).
  void Sync(bool verify);
  bool Syncing() const;
  // The pass itself.
  core::Result<void> sync(const core::Context& ctx, bool verify);
  // An installer for the profile, reporting through the page's events and the journal.
  install::Installer installer();
  // The manifest from the site, with its signature verified when the launcher has keys. Asked again with
  // the validators of the last one taken, an unchanged manifest is that one.
  core::Result<SignedManifest> fetchManifest(const core::Context& ctx);
  // The wait that the site asked for in its last answer to the manifest ("Retry-After"), else 0.
  std::chrono::seconds ManifestAskedWait();
  // The copy kept by the last online sync, verified again when the launcher has keys.
  core::Result<manifest::Manifest> cachedManifest() const;
  // Keeps a fetched manifest for offline syncs (with its signature when it has one).
  void keepManifest(const SignedManifest& fetched);
  // The journal line of a signed manifest taken by a sync.
  void noteSigned(const SignedManifest& taken);
  void saveChanges(const std::string& pack, const install::Changes& changes);
  // The installer's callbacks: a stage becomes a "status" event, a written chunk maybe a "progress" one.
  void stage(const std::string& kind, const std::string& name, const std::string& version, double fraction);
  void transfer(const std::string& name, std::int64_t done, std::int64_t total);

  // ---- Maintenance --------------------------------------------------------------------------------
  core::Result<void> ReinstallPack();
  std::vector<std::string> ConfigBackups();
  core::Result<install::Restored> RestoreConfigs();
  core::Result<Estimate> EstimateDownload(const core::Context& ctx);
  core::Result<void> ClearCache();
  core::Result<void> Open(const std::string& target);
  core::Result<void> OpenURL(const std::string& url);

  // ---- Diagnostics --------------------------------------------------------------------------------
  // Writes the support archive to the desktop (or the data folder) and gives its path.
  core::Result<fs::path> ExportDiagnostics();

  // ---- Game launch --------------------------------------------------------------------------------
  core::Result<void> Play(bool vanilla);
  // Makes the located game load the mod loader at a modded launch: the proxy in the game folder for the
  // Windows build (under Proton with the preloader on Wine's drive Z:), the wrapper script for the
  // native Linux build.
  core::Result<void> placeProxy(const install::Installer& in, const steam::Install& located);
  // "<data folder>/tavrin-wrapper.sh", which the native game's launch options name.
  fs::path wrapperPath() const;

  // ---- Launcher update ----------------------------------------------------------------------------
  core::Result<std::string> FindUpdate(const core::Context& ctx);
  // On success the process ends; an error means nothing changed. An automatic install passes
  // `unattended`, which tells whether the player is away (the window hidden): asked again right before
  // the swap, together with the setting and whether a sync was asked for meanwhile, it can still put
  // the install off. The restart arguments are those of that moment.
  core::Result<void> Update(bool verify, const std::function<bool()>& unattended = {});
  core::Result<void> RollbackLauncher();
  bool AutoUpdate() const;
  // What ends the process after an update or a rollback started the new build (default: end at once,
  // without joining tasks). Set before any page operation can run.
  void SetProcessExit(std::function<void(int code)> exit);
  // The executable that the update and the rollback replace (default: the running one). For tests.
  void SetExePath(std::string path);

  // Waits and limits of the flows, as the launcher uses them; tests shorten them.
  struct Timing {
    std::chrono::milliseconds syncDeadline = std::chrono::minutes(90);
    std::chrono::milliseconds progressEvery{300};
    std::chrono::milliseconds packCheck = std::chrono::seconds(6);
    std::chrono::milliseconds watchPoll = std::chrono::seconds(3);
    std::chrono::milliseconds watchLimit = std::chrono::seconds(180);
    std::chrono::milliseconds updateTimeout = std::chrono::minutes(10);
    std::chrono::milliseconds updateStall = install::kStallTimeout;  // longest time an update download may bring no data
    std::chrono::milliseconds manifestStall = install::kStallTimeout;  // and the manifest's and its signature's fetch
    std::chrono::milliseconds retryPause{0};  // the installer's pause between attempts; 0: its own
    std::chrono::milliseconds newBuildWait = std::chrono::seconds(30);  // for a new build's window
    std::chrono::milliseconds statusEvery = std::chrono::seconds(15);  // the status feed's period (jittered)
    std::chrono::milliseconds statusCeiling = std::chrono::minutes(5);  // its longest pause after failures
  } timing;
  std::int64_t updateLimit = 256 << 20;  // the most an update download may weigh
  // The wall clock in Unix seconds, and how far past it a manifest's signing time may lie (clocks that
  // are off by a time zone or a day).
  std::function<std::int64_t()> clock = UnixNow;
  std::chrono::seconds signedAhead = std::chrono::hours(36);

  const Config& Cfg() const { return cfg; }
  const fs::path& Root() const { return root; }
  const fs::path& Profile() const { return profile; }
  const fs::path& Cache() const { return cache; }
  const std::string& ExePath() const { return exePath; }
  const std::shared_ptr<core::HttpClient>& Client() const { return client; }

  // ---- Community services: server status, mod documents, chat (status.cpp) ----
  // The status record of the site's status document, fetched by the application's client under a limit
  // of StatusTimeout. It is asked with the validators of the last record, and a 304 answers that record
  // again. Fails on a transport error, a status other than 200 or 304 ("HTTP <status line>") or a body
  // that is not one JSON object.
  core::Result<core::OrderedJson> ServerStatus(const core::Context& ctx);
  // The status record, or null after a failure, which goes to the process log as "status: <error>"
  // unless the failure before it read the same.
  core::OrderedJson StatusForPage(const core::Context& ctx);
  // Starts what the page shows live, once it is there: the chat's long poll, and the status feed (every
  // timing.statusEvery, jittered, a changed record pushed as a "server" event; after a failure growing
  // pauses, at least what the site asked for). While the window is hidden neither asks anything; shown
  // again, both ask at once.
  void StartFeeds();
  // The chat client, whose waits may be set before StartFeeds.
  chat::Client& Chat() { return *chat; }
  // Whether the window is shown: the status feed and the chat poll only while it is.
  void SetShown(bool shown);
  // The mod descriptions. An answer that arrives within ModDocsTimeout, whole and as a JSON object,
  // replaces the cache file; the cache answers, and without one an empty object. While the cache holds a
  // document, it is asked with the validators of the answer it came from. Never fails.
  core::Json ModDocs();
  // The chat client's state and kept lines.
  chat::Snapshot ChatHistory() const;
  std::chrono::milliseconds StatusTimeout{std::chrono::seconds(8)};
  std::chrono::milliseconds ModDocsTimeout{std::chrono::seconds(12)};

 private:
  App(fs::path root, Config cfg);
  void openJournal();
  void loadSettings();
  core::Result<void> saveSettings();  // the caller holds mu; a failure is also journalled
  void emit(const std::string& type, const core::OrderedJson& payload);
  void noteLauncher(const manifest::Launcher& block);  // the caller holds mu
  // A signed manifest checked and decoded: a failed check is a "signature" refusal.
  core::Result<SignedManifest> verifyManifest(std::string bytes, std::string signature) const;
  // The newest signing time accepted in an earlier run, at least the build's oldest.
  std::int64_t loadNewestSigned() const;
  // "launcher-old.json", the record of the previous build kept by an update, when it is a JSON object.
  std::optional<core::Json> previousRecord() const;
  // The offline copy of a signed manifest, verified again.
  core::Result<SignedManifest> signedCopy() const;
  std::set<std::string> optionalOn() const;            // the switched-on optional packages, under mu
  // "<profile>/BepInEx/LogOutput.log", the mod loader's log.
  fs::path loaderLog() const;
  // Watches the loader's log after a modded launch: the loader has started once the log differs from
  // `before`, taken right before the game was started.
  // Through the wrapper script, `stamp` is its stamp taken at the same time: when the loader has not come
  // up, it tells whether the wrapper ran.
  void watchBepInEx(const core::Context& ctx, const steam::Install& located, const LogMark& before,
                    const std::optional<LogMark>& stamp);
  // "<profile>/tavrin-wrapper.stamp", which the wrapper script rewrites at every launch it serves.
  fs::path wrapperStamp() const;
  // Writes the wrapper script when its text has changed; without a Doorstop library in the profile
  // there is nothing for it to preload and nothing is written (Play refuses a modded launch).
  core::Result<void> writeWrapper(const steam::Install& located);
  // On Linux, whether the game's launch options load the mod loader. Steam keeps options set while it
  // runs in memory and writes its file only when it ends, so a file without them refuses only the first
  // modded launch when nothing shows that they ever worked: it fails with "launch_options" (the line to
  // paste pushed as a "launch_options" event), and the next Play goes ahead. A launch whose options were
  // not applied shows the line again from the watcher.
  core::Result<void> checkLaunchOptions(const steam::Install& located);
  // Pushes the line to paste into the game's launch options; gives it.
  std::string askForLaunchOptions(const steam::Install& located);
  // Fails when the mod loader's files lie where Steam's sandbox does not let the game see them:
  // "sandbox_access" with the command that grants a Flatpak access, "snap" for the Snap.
  core::Result<void> checkSandbox(const steam::Install& located);
  // The folder with the game's data (its characters and "Player.log") of the located game, else of the
  // system's default build.
  fs::path gameDataDir(const steam::Install* located) const;
  // Runs a task with a child of `life`; finished tasks are joined when the next one starts.
  void go(std::function<void(const core::Context&)> task);
  // The end of an update or a rollback that returned: the next may run, and so does a sync asked for.
  void installDone();
  struct InstallEnd {
    App* app;
    ~InstallEnd() { app->installDone(); }
  };

  // Fixed after New.
  Config cfg;
  fs::path root;
  fs::path profile;
  fs::path cache;
  std::shared_ptr<core::HttpClient> client;
  std::string exePath;
  std::optional<core::FileWriter> journalFile;  // "launcher.log"; absent when it cannot be opened

  // The sink is replaced once by the shell while tasks may already emit, so it has a lock of its own.
  mutable std::mutex emitMu;
  Emitter emitter = [](const std::string&, const core::OrderedJson&) {};
  // The end of the process by an update or a rollback, and the end of the program (Stop), exclude each
  // other: taken before mu, never after it.
  std::mutex exitMu;
  bool stopped = false;
  std::function<void()> onExit;
  std::function<void()> onHandOver;
  std::function<void(int)> exitProcess;
  // After an update: whether the new build's window came up before it ended or the wait passed.
  bool newBuildCameUp(int pid);

  // Guarded by mu.
  mutable std::mutex mu;
  app::Settings settings;
  std::shared_ptr<const manifest::Manifest> manifest;  // the manifest of the last sync, fetched or cached
  std::shared_ptr<const steam::Install> game;  // the located Steam and game folders of the last sync
  bool syncing = false;
  bool ready = false;
  // Where the set-up of the game's launch options in Steam stands (Linux): not known yet this run, asked
  // for (the line was shown: the next launch goes ahead), or shown to work.
  enum class LaunchSetup { Unknown, Asked, Works } launchSetup = LaunchSetup::Unknown;
  bool installing = false;  // an update or a rollback runs
  bool syncAsked = false;   // a sync was asked for while it runs
  bool syncAskedVerify = false;
  std::string update;
  manifest::Launcher launcher;  // the launcher block of the last manifest seen
  manifest::Launcher refused;   // the last block whose download did not match its checksum
  // The archives downloading, by name: the last report's time and bytes, and whether one was sent.
  struct Transfer {
    std::chrono::steady_clock::time_point at;
    std::int64_t done = 0;
    bool shown = false;
  };
  std::map<std::string, Transfer> transfers;
  std::chrono::steady_clock::time_point xferSent;  // the last progress report of any archive
  std::vector<std::string> restartArgs;
  bool verifyOnBoot = false;
  bool reinstall = false;
  // The newest signing time of a manifest accepted, kept across runs; read at the first fetch.
  std::optional<std::int64_t> newestSigned;

  // Guarded by logMu, which may be taken while mu is held, never the reverse.
  mutable std::mutex logMu;
  std::deque<LogLine> lines;

  // ---- Community services (status.cpp) ----
  // Creates the chat client with its hooks (password read under mu, "chat" and "chat_state" events);
  // StartFeeds starts its loop.
  void makeChat();
  std::unique_ptr<chat::Client> chat;
  // What the site said identifies its last answers, with what they brought.
  std::mutex siteMu;
  struct {
    core::Validators tag;
    std::optional<core::OrderedJson> kept;  // the record of the last answer with a body
    std::chrono::seconds asked{0};          // the wait that the last answer asked for
    std::string error;                      // the text of the last failure written to the process log
  } status;
  core::Validators docsTag;  // of the answer the mod descriptions' cache holds
  struct KeptManifest {
    core::Validators tag;
    SignedManifest taken;
  };
  std::optional<KeptManifest> lastManifest;  // the last manifest fetched whole and taken
  std::chrono::seconds manifestAsked{0};     // the wait that the last manifest answer asked for

  // The application's tasks (chat, sync, status feed, mod-loader watchers) run with children of `life`.
  core::Context life = core::Context::Background().WithCancel();
  core::Presence presence{life, true};
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu;
  std::vector<Task> tasks;
};

}  // namespace tavrin::app
