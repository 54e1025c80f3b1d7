// The launcher's own updates around the window, with a copy of a small program standing in for the
// launcher and the fake community site offering a newer build.

#include "updates.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "app/update_flow.hpp"
#include "platform/platform.hpp"

namespace tavrin::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using app::suffixed;
using testing::Sandbox;

struct Updates : app::UpdateFlow {
  std::string processLog() const { return Sandbox::Read(root / "launcher.log"); }
};

// The restart carries "--verify" exactly when this start had it: a verify drops the installer's record and
// unpacks every package again, which an ordinary update must not cost.
TEST_F(Updates, AtStartANewerBuildIsInstalledAndTheRestartVerifiesOnlyWhenThisStartDid) {
  const std::string pid = std::to_string(platform::CurrentProcessId());
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "--verify" : "no --verify");
    SetUp();
    exits.clear();
    fs::remove(record);
    offer("1.3.0", newer);
    app->SetRestartArgs({"--tray"});
    if (verify) app->SetVerifyOnBoot();
    UpdateAtStart(*app, false);
    EXPECT_THAT(exits, ElementsAre(0));
    EXPECT_TRUE(Sandbox::Read(exe) == newer);
    if (verify) {
      EXPECT_THAT(app::recordedArgs(record), ElementsAre(app::u8(exe), "--tray", "--verify", "--wait-pid", pid));
    } else {
      EXPECT_THAT(app::recordedArgs(record), ElementsAre(app::u8(exe), "--tray", "--wait-pid", pid));
    }
  }
}

TEST_F(Updates, AtStartNothingIsInstalledWhenItMustNotOrCannotBe) {
  struct Case {
    std::string name;
    bool stand = false;
    bool manual = false;
    bool checksum = true;
    int status = 200;            // of the manifest
    int manifestRequests = 1;    // looks at the site
    std::string processLine;     // a pattern the process log must hold, when not empty
    std::string journalKey;      // expected among the journal's keys, when not empty
  };
  const Case cases[] = {
      {.name = "test bench", .stand = true, .manifestRequests = 0},
      {.name = "manual updates", .manual = true, .manifestRequests = 0},
      {.name = "site down", .status = 503, .journalKey = "update_err"},
      {.name = "no checksum", .checksum = false,
       .processLine = "auto-update: .*the update has no checksum in the manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    exits.clear();
    offer("1.3.0", newer, c.checksum);
    site.ManifestReply({.status = c.status == 200 ? 0 : c.status});
    app->SetSetting("autoupdate", !c.manual);
    const int before = site.Files().Requests(testing::SiteServer::kManifestPath);
    UpdateAtStart(*app, c.stand);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(Sandbox::Read(exe) == current);
    EXPECT_EQ(site.Files().Requests(testing::SiteServer::kManifestPath) - before, c.manifestRequests);
    if (!c.processLine.empty()) {
      EXPECT_THAT(processLog(), ::testing::ContainsRegex(c.processLine));
    }
    if (!c.journalKey.empty()) {
      EXPECT_THAT(events.Keys(), ::testing::Contains(c.journalKey));
    }
  }
}

// The ticker with a short period: it refreshes the page's notice while the window is shown and installs
// only once the window is in the tray.
TEST_F(Updates, TheTickerInstallsOnlyWhileTheWindowIsHidden) {
  offer("1.3.0", newer);
  std::atomic<bool> hidden = false;
  core::Context life = core::Context::Background().WithCancel();
  std::jthread ticker([&] { RunUpdateTicker(life, *app, false, [&] { return hidden.load(); }, {.every = 30ms}); });

  ASSERT_TRUE(testing::WaitUntil([&] { return events.Of("update").size() >= 3; }, 30s));
  EXPECT_TRUE(exited().empty());
  EXPECT_TRUE(Sandbox::Read(exe) == current);

  app->SetSetting("autoupdate", false);
  hidden = true;
  const auto seen = events.Of("update").size();
  ASSERT_TRUE(testing::WaitUntil([&] { return events.Of("update").size() >= seen + 3; }, 30s));
  EXPECT_TRUE(exited().empty()) << "manual updates are only offered";

  app->SetSetting("autoupdate", true);
  ASSERT_TRUE(testing::WaitUntil([&] { return !exited().empty(); }, 30s));
  EXPECT_EQ(exited()[0], 0);
  EXPECT_TRUE(Sandbox::Read(exe) == newer);
  EXPECT_THAT(app::recordedArgs(record), ::testing::Not(::testing::Contains("--verify")));
  life.Cancel();
}

// After a failed look the ticker waits longer each time (from its period, doubling), and never less than
// the site asked for.
TEST_F(Updates, TheTickerBacksOffAfterFailedLooksAndKeepsTheWaitTheSiteAsksFor) {
  site.ManifestReply({.status = 503});
  core::Context life = core::Context::Background().WithCancel();
  std::jthread ticker([&] { RunUpdateTicker(life, *app, false, [] { return false; }, {.every = 30ms, .ceiling = 10s}); });
  ASSERT_TRUE(testing::WaitUntil([&] { return site.Files().Requests(testing::SiteServer::kManifestPath) >= 4; }, 30s));
  site.ManifestReply({.status = 429, .retryAfter = "1"});
  const auto before = site.Files().Requests(testing::SiteServer::kManifestPath);
  ASSERT_TRUE(testing::WaitUntil([&] { return site.Files().Requests(testing::SiteServer::kManifestPath) >= before + 2; }, 30s));
  life.Cancel();
  const auto seen = site.Files().Log(testing::SiteServer::kManifestPath);
  // Looks 30 ms apart (jittered by up to 15 %), then after failures 30, 60, 120 ms.
  for (std::size_t i = 2; i < 4; ++i)
    EXPECT_GE(seen[i].at - seen[i - 1].at, 30ms * (1 << (i - 1)) * 85 / 100) << i;
  EXPECT_GE(seen[static_cast<std::size_t>(before) + 1].at - seen[static_cast<std::size_t>(before)].at, 1000ms) << "Retry-After: 1";
}

// The player comes back while the ticker downloads, or the page asks for a sync: the install is put off
// right before the swap. Once the window is hidden again, the next look installs, restarting with the
// arguments of that moment.
TEST_F(Updates, TheTickerLooksAgainRightBeforeTheSwap) {
  struct Case {
    std::string name;
    std::function<void(std::atomic<bool>& hidden)> meanwhile;
    std::string why;
  };
  const Case cases[] = {
      {"the window is shown",
       [&](std::atomic<bool>& hidden) {
         hidden = false;
         app->SetRestartArgs({});
       },
       "update: put off: the window is shown"},
      {"a sync is asked for", [&](std::atomic<bool>&) { app->Sync(false); }, "update: put off: a sync was asked for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    exits.clear();
    fs::remove(record);
    site.Publish(pack);
    offerHeld("1.3.0", newer);
    std::atomic<bool> hidden = true;
    app->SetRestartArgs({"--tray"});
    core::Context life = core::Context::Background().WithCancel();
    std::jthread ticker([&] { RunUpdateTicker(life, *app, false, [&] { return hidden.load(); }, {.every = 30ms}); });
    struct End {
      core::Context& life;
      ~End() { life.Cancel(); }  // before the ticker is joined, also when an assertion ends the case
    } end{life};

    ASSERT_TRUE(held->WaitRequests(1));
    c.meanwhile(hidden);
    held->Release();
    ASSERT_TRUE(testing::WaitUntil([&] { return processLog().find("auto-update: " + c.why) != std::string::npos; }, 30s))
        << processLog();
    EXPECT_TRUE(exited().empty());
    EXPECT_TRUE(Sandbox::Read(exe) == current);
    EXPECT_FALSE(fs::exists(suffixed(exe, ".new")));

    app->SetRestartArgs({"--tray"});
    hidden = true;
    ASSERT_TRUE(testing::WaitUntil([&] { return !exited().empty(); }, 30s));
    EXPECT_TRUE(Sandbox::Read(exe) == newer);
    EXPECT_THAT(app::recordedArgs(record), ElementsAre(app::u8(exe), "--tray", "--wait-pid", std::to_string(platform::CurrentProcessId())));
  }
}

TEST_F(Updates, TheTickerNeverLooksOnTheTestBenchAndEndsWithTheProgram) {
  offer("1.3.0", newer);
  const int before = site.Files().Requests(testing::SiteServer::kManifestPath);
  core::Context bench = core::Context::Background().WithCancel();
  std::jthread onBench([&] { RunUpdateTicker(bench, *app, true, [] { return true; }, {.every = 10ms}); });
  std::this_thread::sleep_for(200ms);
  bench.Cancel();
  onBench.join();
  EXPECT_EQ(site.Files().Requests(testing::SiteServer::kManifestPath), before);
  EXPECT_TRUE(exited().empty());

  // With the ten-minute default, the end of the program ends the wait.
  core::Context life = core::Context::Background().WithCancel();
  std::atomic<bool> ended = false;
  std::jthread ticker([&] {
    RunUpdateTicker(life, *app, false, [] { return true; });
    ended = true;
  });
  life.Cancel();
  EXPECT_TRUE(testing::WaitUntil([&] { return ended.load(); }, 30s));
  EXPECT_EQ(site.Files().Requests(testing::SiteServer::kManifestPath), before);
}

}  // namespace
}  // namespace tavrin::launcher
