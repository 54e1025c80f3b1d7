#pragma once
// A sample community site on the loopback interface: everything the launcher reads from the real site,
// with a realistic modpack and a live server behind it.
//
//   modpack/manifest.json, modpack-stand/manifest.json   the modpack (a loader pack, a dozen mods, a config
//                                                         set, a changelog, the launcher block)
//   modpack/manifest.json.minisig (and modpack-stand/)    its signature by the test key, signed when asked for
//   packages/<name>.zip                                   the archives, built at start
//   modpack/characters.json, modpack/mods.ru.json         the characters document and the mod documents
//   stats.json                                            the server's status, published again at every tick
//   chat/v1/messages?after=N&wait=S                       the chat's long poll (Bearer <password>)
//   map/, map-en/ (and world.html, portals.html, players.html there)   the live map pages
//   launcher/TavrinPlusLauncher-<version>                 a newer launcher build, when one is offered
//   admin?slow=1&down=0...                                the switches below, set while running
//
// As a web server does, the documents (manifests, signatures, characters, mod documents, status) carry an
// "ETag", and a request that names the current one gets 304 without a body.
//
// Switches make it misbehave on request: "slow" (every answer late, archives trickle), "down" (503 for
// everything), "corrupt" (archives with a flipped byte), "new_pack" (the next modpack version),
// "new_launcher" (a newer launcher build), "offline" (the game server is down), "tampered" (the manifest
// changed after it was signed: it sends players to another server), "doorstop3" (the loader pack of
// BepInExPack_Valheim 5.4.2202, with Doorstop 3, in place of 5.4.2333's).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "manifest/manifest.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tavrin::sample {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

inline constexpr int kDefaultPort = 8470;

// Every wait and period of the site.
struct Timing {
  std::chrono::milliseconds tick{5000};       // how often players come and go
  std::chrono::milliseconds chatEvery{6000};  // how often a chat line arrives
  std::chrono::seconds day{1800};             // one game day (the game's own length)
  std::chrono::seconds restartEvery{900};     // a restart is announced once in this period,
  std::chrono::seconds restartNotice{240};    // this long before it
  std::chrono::milliseconds slowDelay{3000};  // "slow": the wait before every answer
  std::int64_t slowBytesPerSecond = 256 * 1024;  // "slow": how fast archives trickle
  std::chrono::milliseconds longestPoll{25000};  // the longest a chat request is held open
};

struct Switches {
  bool slow = false;
  bool down = false;
  bool corrupt = false;
  bool newPack = false;
  bool newLauncher = false;
  bool offline = false;
  bool tampered = false;
  bool doorstop3 = false;
};

struct Options {
  int port = kDefaultPort;              // 0: any free port
  std::string password = "demo";        // the server password that the chat asks for
  std::string launcherVersion = "1.2.2";  // the current launcher build; "new_launcher" offers a newer one
  fs::path launcherFile;                // the bytes served as that newer build; none: it answers 404
  std::uint32_t seed = 892970;          // the players' comings and goings
  Timing timing;
  Switches switches;
  // Every chat client holds a request open: enough serving threads for a crowd of them.
  std::size_t servingThreads = 128;
  // Called after every answer with the request's path, the status, the bytes both ways (heads and
  // bodies) and when the request arrived, for counting what launchers cost the site.
  std::function<void(const std::string& path, int status, std::size_t bytes, std::chrono::steady_clock::time_point arrived)> onAnswer;
};

// One installable archive of the sample modpack, with what the site says about it.
struct Archive {
  std::string path;  // "/packages/<full name>.zip"
  std::string bytes;
  std::string sha256;
};

class Site {
 public:
  explicit Site(Options options);
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Binds 127.0.0.1 and serves on a thread of its own.
  core::Result<void> Start();
  void Stop();
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string URL() const;

  Switches Get() const;
  // Sets one switch by its name ("slow", "down", "corrupt", "new_pack", "new_launcher", "offline", "tampered",
  // "doorstop3"); false for an unknown name.
  bool Set(std::string_view name, bool on);
  // The switches as a JSON object keyed by their names, with "archives_served": how many archive
  // downloads (GET requests) were answered so far.
  Json SwitchesJson() const;

  // The manifest as it is served now.
  std::string Manifest() const;
  // Its signature by the test key for a channel ("main" or "stand": the same manifest is published on
  // both), of the manifest as published whatever "tampered" says, signed now.
  std::string Signature(std::string_view channel) const;
  // The sample modpack's archives (of both versions), by path.
  const std::map<std::string, Archive>& Archives() const { return archives_; }

 private:
  struct Player {
    std::string name, biome;
    std::int64_t since = 0;
    bool online = false;
  };

  // The manifest as published; tampered with when `tamper` is set.
  std::string manifest(bool tamper) const;
  void routes();
  void tickLoop();
  void advance();       // one tick of the players (under mu_)
  void say();           // one chat line (under mu_)
  Json stats() const;   // under mu_
  void publishStatus();  // the status document served from now on (under mu_)
  void chat(const httplib::Request& req, httplib::Response& res);
  void archive(const Archive& a, const httplib::Request& req, httplib::Response& res);
  // Waits for the duration or until the site stops; false when it stopped.
  bool pause(std::chrono::milliseconds d) const;

  const Options opt_;
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::map<std::string, Archive> archives_;
  std::string manifests_[2];  // the current and the next modpack version
  tavrin::manifest::Package loaderDoorstop3_;  // the loader pack that "doorstop3" publishes
  std::string docs_;          // mods.ru.json
  std::string characters_;
  std::string launcherBytes_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // wakes held chat requests, the tick loop and paused answers
  bool stopping_ = false;
  Switches switches_;
  std::mt19937 rng_;
  std::vector<Player> players_;
  std::vector<Json> lines_;  // the chat's kept history
  std::int64_t seq_ = 0;
  std::size_t nextLine_ = 0;
  std::int64_t archivesServed_ = 0;
  std::string status_;  // stats.json as published

  std::unique_ptr<httplib::Server> server_;
  std::thread serving_, ticking_;
  int port_ = 0;
};

}  // namespace tavrin::sample
