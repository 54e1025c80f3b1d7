// Kill tests of the installer: a child process syncs the test modpack (fresh, and as an upgrade over a
// profile the player has edited) and is killed with SIGKILL at random moments and at chosen system
// calls; the next sync must then end complete and exact, byte for byte.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <random>

#include "core/files.hpp"
#include "core/http.hpp"
#include "install/installer.hpp"
#include "modpack.hpp"
#include "support/package_server.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/steam_sandbox.hpp"

namespace tavrin::fault {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Scenario { Fresh, Upgrade };

class KillTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new testing::PackageServer();
    pack = new TestPack(*server);
    box = new testing::Sandbox();
  }
  // Failures here fail the test (in the suite's set-up they would only mark it skipped).
  void SetUp() override {
    if (ready) return;
    for (auto [m, file] : {std::pair{&pack->v1, "v1.json"}, std::pair{&pack->v2, "v2.json"}})
      ASSERT_TRUE(core::WriteFile(*box / file, core::Dump(manifest::ToJson(*m))));
    // The profile an upgrade starts from: v1, then the player's edits.
    auto synced = syncInProcess(*box / "template", *box / "template-cache", pack->v1);
    ASSERT_TRUE(synced) << synced.error().Message();
    pack->Edit(*box / "template");
    ready = true;
  }
  static void TearDownTestSuite() {
    ready = false;
    delete box;
    delete pack;
    delete server;
  }

  static core::Result<void> syncInProcess(const fs::path& profile, const fs::path& cache, const manifest::Manifest& m) {
    core::HttpClient client;
    install::Installer in;
    in.Profile = profile;
    in.Cache = cache;
    in.HTTP = &client;
    in.RetryPause = 20ms;
    return in.Sync(core::Context::Background(), m);
  }

  fs::path profile() const { return *box / "profile"; }
  fs::path cache() const { return *box / "cache"; }
  const manifest::Manifest& target(Scenario s) const { return s == Scenario::Fresh ? pack->v1 : pack->v2; }

  // A profile and cache to start the scenario from; a cold cache downloads everything again.
  void prepare(Scenario s, bool coldCache) const {
    fs::remove_all(profile());
    if (coldCache) fs::remove_all(cache());
    if (s == Scenario::Upgrade) fs::copy(*box / "template", profile(), fs::copy_options::recursive);
  }

  std::vector<std::string> childArgs(Scenario s) const {
    return {TAVRIN_FAULT_SYNC, profile().string(), cache().string(), (*box / (s == Scenario::Fresh ? "v1.json" : "v2.json")).string()};
  }

  // Syncs again, as the next start would, and checks the outcome; gives what is wrong.
  std::vector<std::string> recover(Scenario s) const {
    auto again = syncInProcess(profile(), cache(), target(s));
    if (!again) return {"the next sync failed: " + again.error().Message()};
    return pack->Check(profile(), target(s), s == Scenario::Upgrade);
  }

  struct Tally {
    int kills = 0, recovered = 0, corrupt = 0;
  };
  void record(Tally& t, const std::string& what, const std::vector<std::string>& wrong) const {
    ++t.kills;
    if (wrong.empty()) {
      ++t.recovered;
      return;
    }
    ++t.corrupt;
    ADD_FAILURE() << what << ":\n  " << fmt::format("{}", fmt::join(wrong, "\n  "));
  }

  // One way of syncing in a child: how to lay out a scenario, start the child, and recover afterwards
  // (giving what is wrong).
  struct Runner {
    std::function<void(Scenario, bool coldCache)> prepare;
    std::function<std::unique_ptr<testing::Child>(Scenario)> start;
    std::function<std::vector<std::string>(Scenario)> recover;
  };

  // Kills `count` children with SIGKILL at random moments, alternating fresh and upgrade, cold and warm
  // cache: every fifth within the first tenth of a second, the others anywhere in a sync as long as an
  // uninterrupted one takes here. Prints "<label>: N kills, N recovered, N corrupt".
  void killAtRandom(const Runner& run, int count, const std::string& label) {
    std::map<Scenario, Clock::duration> took;
    for (Scenario s : {Scenario::Fresh, Scenario::Upgrade}) {
      run.prepare(s, true);
      auto begin = Clock::now();
      ASSERT_EQ(run.start(s)->Wait(120s), 0) << testing::Sandbox::Read(*box / "stderr");
      took[s] = Clock::now() - begin;
    }
    std::mt19937 gen(std::random_device{}());
    Tally t;
    int finished = 0;  // children that ended before their kill arrived
    for (int i = 0; t.kills < count && i < 4 * count; ++i) {
      const Scenario s = i % 2 ? Scenario::Upgrade : Scenario::Fresh;
      run.prepare(s, i % 4 < 2);
      auto span = i % 5 == 0 ? Clock::duration(100ms) : took[s] + took[s] / 10;
      auto delay = std::uniform_int_distribution<Clock::rep>(0, span.count())(gen);
      auto child = run.start(s);
      std::this_thread::sleep_for(Clock::duration(delay));
      child->Signal(SIGKILL);
      auto code = child->Wait(120s);
      ASSERT_TRUE(code.has_value());
      if (*code != -1) {
        ++finished;
        continue;
      }
      record(t, fmt::format("{} {} ({} after {} ms)", label, t.kills + 1, s == Scenario::Fresh ? "fresh" : "upgrade",
                            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(delay)).count()),
             run.recover(s));
    }
    std::printf("%s: %d kills, %d recovered, %d corrupt (%d syncs ended before their kill)\n", label.c_str(), t.kills,
                t.recovered, t.corrupt, finished);
    EXPECT_EQ(t.kills, count);
    EXPECT_EQ(t.corrupt, 0);
  }

  static testing::PackageServer* server;
  static TestPack* pack;
  static testing::Sandbox* box;
  static bool ready;  // the v1 manifests and the upgrade's template profile are written
};

testing::PackageServer* KillTest::server = nullptr;
TestPack* KillTest::pack = nullptr;
testing::Sandbox* KillTest::box = nullptr;
bool KillTest::ready = false;

TEST_F(KillTest, UninterruptedSyncsAreExact) {
  for (Scenario s : {Scenario::Fresh, Scenario::Upgrade}) {
    prepare(s, true);
    testing::Child child(childArgs(s), {}, *box / "stderr");
    ASSERT_EQ(child.Wait(120s), 0) << testing::Sandbox::Read(*box / "stderr");
    auto wrong = pack->Check(profile(), target(s), s == Scenario::Upgrade);
    EXPECT_TRUE(wrong.empty()) << fmt::format("{}", fmt::join(wrong, "\n"));
  }
}

TEST_F(KillTest, KilledAtRandomMomentsTheNextSyncEndsExact) {
  killAtRandom({.prepare = [&](Scenario s, bool cold) { prepare(s, cold); },
                .start = [&](Scenario s) { return std::make_unique<testing::Child>(childArgs(s), std::vector<std::string>{}, *box / "stderr"); },
                .recover = [&](Scenario s) { return recover(s); }},
               50, "random kills");
}

TEST_F(KillTest, KilledAtChosenSystemCallsTheNextSyncEndsExact) {
  struct Target {
    std::string what;
    Scenario scenario;
    bool coldCache;
    std::string path;     // the file whose system call kills, below the sandbox (of a rename: its source)
    std::string syscall;  // "write" or "rename"
    int when;             // the n-th such call on that path
  };
  const std::string state = "profile/tavrin-state.json.tavrin-tmp";
  const std::vector<Target> targets = {
      {"first write of the state file", Scenario::Fresh, true, state, "write", 1},
      {"a later write of the state file", Scenario::Fresh, false, state, "write", 6},
      {"a write of the state file during an upgrade", Scenario::Upgrade, false, state, "write", 2},
      {"a write of the loader's BepInEx.cfg", Scenario::Fresh, false, "profile/BepInEx/config/BepInEx.cfg.tavrin-tmp", "write", 1},
      {"a write of a config-set file", Scenario::Upgrade, false, "profile/BepInEx/config/tavrin.general.cfg.tavrin-tmp", "write", 1},
      {"a write of a mod file", Scenario::Upgrade, false, "profile/BepInEx/plugins/Author01-Mod01/Mod01.dll.tavrin-tmp", "write", 1},
      {"the rename of a mod file into place", Scenario::Fresh, false, "profile/BepInEx/plugins/Author03-Mod03/Mod03.dll.tavrin-tmp", "rename", 1},
      {"a backup of the player's edit", Scenario::Upgrade, false, "profile/config-backup/2/author01.mod01.cfg.tavrin-tmp", "write", 1},
      {"the rename of a downloaded archive", Scenario::Fresh, true, "cache/Author02-Mod02-1.0.0.zip.part", "rename", 1},
      {"the rename of a downloaded archive during an upgrade", Scenario::Upgrade, true, "cache/Author20-Mod20-2.0.0.zip.part", "rename", 1},
  };
  Tally t;
  for (const auto& target : targets) {
    prepare(target.scenario, target.coldCache);
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", (*box / target.path).string(),
                                     "-e", "trace=" + target.syscall,
                                     "-e", fmt::format("inject={}:signal=KILL:when={}", target.syscall, target.when)};
    auto child = childArgs(target.scenario);
    argv.insert(argv.end(), child.begin(), child.end());
    testing::Child traced(argv, {}, *box / "stderr");
    auto code = traced.Wait(120s);
    ASSERT_TRUE(code.has_value());
    // strace ends the way its child did: killed.
    ASSERT_EQ(*code, -1) << target.what << ": the chosen call was not reached\n"
                                    << testing::Sandbox::Read(*box / "stderr");
    record(t, target.what, recover(target.scenario));
  }
  std::printf("targeted kills: %d kills, %d recovered, %d corrupt\n", t.kills, t.recovered, t.corrupt);
  EXPECT_EQ(t.corrupt, 0);
}

// The whole application's sync (Steam located, manifest fetched, installer, proxy, changes file) killed at
// random moments: the next start's sync reaches "ready" and the profile is exact.
TEST_F(KillTest, ApplicationSyncKilledAtRandomMomentsReachesReadyNextTime) {
  const fs::path data = *box / "app-data";
  const fs::path home = *box / "app-home";
  testing::SteamSandbox steam(home, "/bin/true");
  const std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_DATA_HOME=" + (home / ".local/share").string(), "LOCALAPPDATA=",
                                        "USERPROFILE="};
  const std::vector<std::string> argv = {TAVRIN_FAULT_APP_SYNC, data.string(), server->URL("/modpack/manifest.json"),
                                         server->URL("/")};
  auto start = [&](Scenario) { return std::make_unique<testing::Child>(argv, env, *box / "stderr"); };
  killAtRandom({.prepare =
                    [&](Scenario s, bool cold) {
                      fs::remove_all(data / "profile");
                      if (cold) fs::remove_all(data / "cache");
                      if (s == Scenario::Upgrade) fs::copy(*box / "template", data / "profile", fs::copy_options::recursive);
                      server->Serve("/modpack/manifest.json", core::Dump(manifest::ToJson(target(s))));
                    },
                .start = start,
                .recover =
                    [&](Scenario s) -> std::vector<std::string> {
                      if (start(s)->Wait(120s) != 0)
                        return {"the next sync did not reach ready: " + testing::Sandbox::Read(*box / "stderr")};
                      return pack->Check(data / "profile", target(s), s == Scenario::Upgrade);
                    }},
               20, "application sync kills");
}

}  // namespace
}  // namespace tavrin::fault
