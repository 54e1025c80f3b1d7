#pragma once
// Kill tests of the installer: a child process syncs the test modpack (fresh, and as an upgrade over a
// profile the player has edited) and is killed; the next sync must then end complete and exact, byte for
// byte. The fixture starts the children, kills them at random moments and checks the outcome.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "core/files.hpp"
#include "core/http.hpp"
#include "core/path.hpp"
#include "install/installer.hpp"
#include "modpack.hpp"
#include "support/package_server.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace tavrin::fault {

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
    return {testing::BuiltProgram(TAVRIN_FAULT_SYNC), core::Utf8FromPath(profile()), core::Utf8FromPath(cache()),
            core::Utf8FromPath(*box / (s == Scenario::Fresh ? "v1.json" : "v2.json"))};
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

  // Kills `count` children at random moments (SIGKILL, TerminateProcess on Windows), alternating fresh and upgrade, cold and warm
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
      child->Kill();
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

  static inline testing::PackageServer* server = nullptr;
  static inline TestPack* pack = nullptr;
  static inline testing::Sandbox* box = nullptr;
  static inline bool ready = false;  // the v1 manifests and the upgrade's template profile are written
};

}  // namespace tavrin::fault
