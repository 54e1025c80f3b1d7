#pragma once
// The application object: it owns the configuration, the settings, the journal and the state of the
// launcher, and every operation of the page is one of its methods.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
#include "steam/steam.hpp"

namespace tavrin::app {

namespace fs = std::filesystem;

// The event sink: an event type and its payload, called from any task. It must not block and must not
// call back into the App.
using Emitter = std::function<void(const std::string& type, const core::OrderedJson& payload)>;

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
  // Ends the object's context first, then waits for its tasks.
  ~App();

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
  void SetEmitter(Emitter emitter);
  void SetOnExit(std::function<void()> hook);
  void SetRestartArgs(std::vector<std::string> args);

  // Copies the characters that the server knows for the player's Steam account into the launcher's own
  // folder; without a located game it does nothing. Failures go to the journal.
  void migrateCharacters(const core::Context& ctx);
  // The characters in the launcher's own folder.
  std::vector<std::string> Characters() const;

  const Config& Cfg() const { return cfg; }
  const fs::path& Root() const { return root; }
  const fs::path& Profile() const { return profile; }
  const fs::path& Cache() const { return cache; }
  const std::string& ExePath() const { return exePath; }
  const std::shared_ptr<core::HttpClient>& Client() const { return client; }

  // ---- Community services: server status, mod documents, chat (status.cpp) ----
  // The status record of the site's status document, fetched by a client of its own that gives up after
  // StatusTimeout. Fails on a transport error, a status other than 200 ("HTTP <status line>") or a body
  // that is not one JSON object.
  core::Result<core::OrderedJson> ServerStatus(const core::Context& ctx);
  // The mod descriptions. An answer that arrives within ModDocsTimeout, whole and as a JSON object,
  // replaces the cache file; the cache answers, and without one an empty object. Never fails.
  core::Json ModDocs();
  // The chat client's state and kept lines.
  chat::Snapshot ChatHistory() const;
  std::chrono::milliseconds StatusTimeout{std::chrono::seconds(8)};
  std::chrono::milliseconds ModDocsTimeout{std::chrono::seconds(12)};

 private:
  App(fs::path root, Config cfg);
  void openJournal();
  void loadSettings();
  void saveSettings();  // the caller holds mu
  void emit(const std::string& type, const core::OrderedJson& payload);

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
  std::function<void()> onExit;

  // Guarded by mu.
  mutable std::mutex mu;
  app::Settings settings;
  std::shared_ptr<const steam::Install> game;  // the located Steam and game folders of the last sync
  bool syncing = false;
  bool ready = false;
  std::string update;
  std::string xferName;
  std::chrono::steady_clock::time_point xferAt;
  std::int64_t xferDone = 0;
  std::vector<std::string> restartArgs;
  bool verifyOnBoot = false;
  bool reinstall = false;

  // Guarded by logMu, which may be taken while mu is held, never the reverse.
  mutable std::mutex logMu;
  std::deque<LogLine> lines;

  // ---- Community services (status.cpp) ----
  // Creates the chat client with its hooks (password read under mu, "chat" and "chat_state" events) and
  // starts its loop for the life of the object.
  void startChat();
  // The object's own context: the destructor ends it first, so that every task of the object stops.
  core::Context life = core::Context::Background();
  std::unique_ptr<chat::Client> chat;
  std::jthread chatTask;
};

}  // namespace tavrin::app
