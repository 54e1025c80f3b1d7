#pragma once
// The application against real things: a sandboxed home with a Steam installation whose executable
// records its arguments, the fake community site on loopback, and the page's events as they arrive.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "core/path.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/record.hpp"
#include "support/sandbox.hpp"
#include "support/site_server.hpp"
#include "support/steam_sandbox.hpp"
#include "support/system.hpp"
#include "support/wait.hpp"

namespace tavrin::app {

inline const std::string helperPath = testing::BuiltProgram(TAVRIN_APP_HELPER);

// A path's text, and a path with a suffix appended to its file name.
inline std::string u8(const std::filesystem::path& path) { return core::Utf8FromPath(path); }
inline std::filesystem::path suffixed(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

// The page's events, in order.
class Events {
 public:
  Emitter Sink() {
    return [this](const std::string& type, const core::OrderedJson& payload) {
      std::lock_guard lock(mu_);
      list_.emplace_back(type, payload);
    };
  }
  // Types in order, "log" and the chat client's events (its own task, beside every flow) left out.
  std::vector<std::string> Types() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [type, payload] : list_)
      if (type != "log" && type != "chat" && type != "chat_state") out.push_back(type);
    return out;
  }
  std::vector<core::OrderedJson> Of(const std::string& type) const {
    std::lock_guard lock(mu_);
    std::vector<core::OrderedJson> out;
    for (const auto& [t, payload] : list_)
      if (t == type) out.push_back(payload);
    return out;
  }
  // Journal keys in order.
  std::vector<std::string> Keys() const {
    std::vector<std::string> out;
    for (const auto& line : Of("log")) out.push_back(line.value("key", ""));
    return out;
  }
  bool Has(const std::string& type) const { return !Of(type).empty(); }
  void Clear() {
    std::lock_guard lock(mu_);
    list_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, core::OrderedJson>> list_;
};

// The argv that the helper recorded, once a whole record is there.
inline std::vector<std::string> recordedArgs(const std::filesystem::path& file) { return testing::ReadRecord(file); }

// A mod archive in the repository's flat layout: one plugin and one config file of its own.
inline testing::SitePackage mod(const std::string& name, const std::string& version, const std::string& tag = "") {
  const std::string base = name.substr(name.find('-') + 1);
  return {.name = name,
          .version = version,
          .files = {{"manifest.json", "{}"}, {base + ".dll", "code of " + name + " " + version + tag}}};
}

// The player "Иван": his user folders, with the Steam library and the launcher's data folder in them,
// are named in Cyrillic on every system, as on many of our players' machines. His Steam runs the game's
// build that loads the mod loader through the proxy in the game folder, unless the test chooses another.
struct Flow : ::testing::Test {
  explicit Flow(steam::GameBuild build = testing::ProxyBuild(), steam::SteamPackaging packaging = steam::SteamPackaging::Plain)
      : steam{home, helperPath, build, packaging} {}

  testing::SandboxUser user;
  testing::ScopedEnv env;
  fs::path ivan = user.box / core::PathFromUtf8("Иван");
  fs::path home = ivan / "home";
  fs::path root = ivan / "data" / "TavrinPlus";
  fs::path record = user.box / "recorded";  // what the last helper program was started with
  testing::SiteServer site;
  testing::SteamSandbox steam{home, helperPath};
  Events events;
  std::unique_ptr<App> app;
  testing::SitePack pack = defaultPack();
  std::vector<sign::PublicKey> keys;  // the manifest signing keys of the App that make() makes; none: unsigned
  std::string channel = "main";       // and its channel
  std::int64_t oldestSigned = 0;      // and the oldest signing time its build takes
  bool packaged = false;              // and whether a system package installed it

  static testing::SitePack defaultPack() {
    testing::SitePack p;
    p.version = "40";
    p.mods = {mod("Alpha-One", "1.0.0"), mod("Beta-Two", "2.1.0")};
    p.configsVersion = "7";
    p.configs = {{"Alpha.One.cfg", "speed = 1\n"}, {"Beta.Two.cfg", "power = 2\n"}};
    return p;
  }

  void SetUp() override {
    // A sync refuses to run beside the game: a process named like it that an earlier test started (a
    // stand-in game, a renamed helper left to end by itself) may still be on its way out.
    ASSERT_TRUE(testing::WaitUntil([] { return !gameRunning(); }, std::chrono::seconds(30))) << "a Valheim runs on this system";
    for (const auto& [name, value] : testing::UserFolderVars(ivan)) env.Set(name, value);
    env.Set("TAVRIN_HELPER_RECORD", u8(record));
    env.Set("PATH", testing::PathWith(steam.binDir));  // Steam's command is the sandbox's
    app = make();
  }

  std::unique_ptr<App> make() {
    auto made = App::New(root, Config{.Version = "1.2.2", .ManifestURL = site.ManifestURL(), .SiteURL = site.SiteURL(),
                                      .ManifestKeys = keys, .Channel = channel, .OldestSigned = oldestSigned,
                                      .Packaged = packaged});
    EXPECT_TRUE(made) << (made ? "" : made.error().Message());
    if (!made) return nullptr;
    auto& a = *made;
    a->SetEmitter(events.Sink());
    a->timing.retryPause = std::chrono::milliseconds(10);
    a->timing.packCheck = std::chrono::seconds(3);
    a->timing.watchPoll = std::chrono::milliseconds(50);
    return std::move(a);
  }

  // Runs a sync to its end; gives the type of its last event, "ready" or "error".
  std::string syncNow(bool verify = false) {
    const std::size_t before = events.Of("ready").size() + events.Of("error").size();
    app->Sync(verify);
    bool ended = testing::WaitUntil(
        [&] { return !app->Syncing() && events.Of("ready").size() + events.Of("error").size() > before; },
        std::chrono::seconds(60));
    EXPECT_TRUE(ended) << "the sync did not end";
    auto types = events.Types();
    for (auto it = types.rbegin(); it != types.rend(); ++it)
      if (*it == "ready" || *it == "error") return *it;
    return "";
  }

  std::string lastError() const {
    auto errors = events.Of("error");
    return errors.empty() ? "" : errors.back().value("code", "") + ": " + errors.back().value("message", "");
  }

  // A profile-relative path (forward slashes) as a native path.
  fs::path profileFile(const std::string& rel) const { return root / "profile" / core::PathFromUtf8(rel).make_preferred(); }
};

}  // namespace tavrin::app
