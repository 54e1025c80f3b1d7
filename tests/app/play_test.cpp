// Play: the refusals in their order, the vanilla and the modded launch through the stub Steam, the
// masked journal line, and the watch for the mod loader's log.

#include <gmock/gmock.h>

#include "app/flow.hpp"

namespace tavrin::app {
namespace {

using ::testing::ElementsAre;
using testing::Sandbox;

struct PlayTest : Flow {
  void SetUp() override {
    Flow::SetUp();
    // Under Proton, Wine loads the proxy only as the launch options ask.
    if (steam.build == steam::GameBuild::Proton) steam.SetLaunchOptions("WINEDLLOVERRIDES=\"winhttp=n,b\" %command%");
  }

  // The arguments the stub Steam was started with, once it has written them.
  std::vector<std::string> steamArgs() {
    auto args = recordedArgs(record);
    EXPECT_FALSE(args.empty()) << "Steam was not started";
    fs::remove(record);
    return args;
  }
};

std::string code(const core::Result<void>& r) { return r ? "ok" : errorCode(r.error()); }

TEST_F(PlayTest, RefusalsComeInTheirOrder) {
  EXPECT_EQ(code(app->Play(true)), "no_game") << "before any sync, also without mods";
  EXPECT_EQ(code(app->Play(false)), "no_game");

  // A sync that located the game but failed: a vanilla launch works, a modded one does not.
  site.ManifestReply({.status = 404});
  ASSERT_EQ(syncNow(), "error");
  ASSERT_EQ(code(app->Play(true)), "ok");
  EXPECT_THAT(steamArgs(), ElementsAre(u8(steam.steamExe), "-applaunch", "892970", "--doorstop-enabled", "false"));
  EXPECT_EQ(events.Of("launched").back()["vanilla"], true);
  EXPECT_EQ(events.Keys().back(), "launched_vanilla");
  EXPECT_EQ(events.Of("log").back()["line"], "launched vanilla: -applaunch 892970 --doorstop-enabled false");
  EXPECT_EQ(code(app->Play(false)), "not_synced");

  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  auto noPassword = app->Play(false);
  EXPECT_EQ(code(noPassword), "no_password");
  EXPECT_EQ(noPassword.error().Message(), "enter the server password");

  app->SetPassword("skal");
  pack.version = "41";
  site.Publish(pack);
  fs::remove(record);
  auto changed = app->Play(false);
  EXPECT_EQ(code(changed), "pack_changed");
  EXPECT_EQ(changed.error().Message(), "the modpack was updated; syncing first");
  EXPECT_EQ(events.Of("log").back()["line"],
            "the modpack on the server is now 41 (synced 40): syncing before the game starts");
  EXPECT_FALSE(fs::exists(record)) << "nothing is started";

  // The game folder refuses the proxy: "game_dir", and nothing starts.
  pack.version = "40";
  site.Publish(pack);
  fs::remove(steam.gameDir / "valheim.exe");
  auto proxy = app->Play(false);
  EXPECT_EQ(code(proxy), "game_dir");
  EXPECT_THAT(proxy.error().Message(), ::testing::StartsWith("could not put the mod loader into the game folder " + u8(steam.gameDir) + ": "));
  EXPECT_EQ(events.Keys().back(), "doorstop_err");
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(PlayTest, ModdedLaunchJoinsTheServerAndWatchesTheLoader) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  app->SetPassword("40");  // the pack version too: every argument that is the password reads "***"
  app->SetSetting("character", "Bjorn");
  user.box.Write(steam.GameData() / "characters_local/tavrin/Bjorn.fch", "x");
  fs::remove(steam.gameDir / "winhttp.dll");
  events.Clear();

  ASSERT_EQ(code(app->Play(false)), "ok");
  EXPECT_THAT(steamArgs(),
              ElementsAre(u8(steam.steamExe), "-applaunch", "892970", "--doorstop-enabled", "true", "-joinserverwithcharacter",
                          "127.0.0.1:2456", "tavrin/Bjorn", "-password", "40", "-tavrin", "-tavrinbuild", "40"));
  EXPECT_THAT(events.Keys(), ElementsAre("doorstop", "launched"));
  EXPECT_EQ(events.Of("log")[1]["line"],
            "launched: -applaunch 892970 --doorstop-enabled true -joinserverwithcharacter 127.0.0.1:2456 tavrin/Bjorn "
            "-password *** -tavrin -tavrinbuild ***");
  EXPECT_EQ(events.Of("launched")[0]["vanilla"], false);

  // The loader writes its log after the launch: the watcher sees it.
  const fs::path log = profileFile("BepInEx/LogOutput.log");
  user.box.Write(log, "[Info   :   BepInEx] Chainloader started\n");
  fs::last_write_time(log, fs::file_time_type::clock::now() + std::chrono::seconds(1));
  ASSERT_TRUE(testing::WaitUntil([&] { return !events.Of("log").empty() && events.Keys().back() == "bepinex_ok"; }));
  EXPECT_EQ(events.Of("log").back()["line"], "BepInEx started (" + u8(log) + " updated)");
  EXPECT_FALSE(events.Has("error"));

  // Without the character's file, the game connects without one.
  fs::remove(steam.GameData() / "characters_local/tavrin/Bjorn.fch");
  ASSERT_EQ(code(app->Play(false)), "ok");
  auto args = steamArgs();
  ASSERT_GE(args.size(), 7u);
  EXPECT_THAT(std::vector<std::string>(args.begin() + 5, args.begin() + 7), ElementsAre("+connect", "127.0.0.1:2456"));
}

// The loader has started when its log changed after the launch, whatever the clock says: a log left
// from an earlier run counts even when its time lies ahead (the clock was set back since), and a log
// rewritten under a clock set back counts although its time lies before the launch.
TEST_F(PlayTest, TheWatcherWantsTheLoaderLogChangedAfterTheLaunch) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  app->SetPassword("skal");
  const fs::path log = profileFile("BepInEx/LogOutput.log");
  app->timing.watchLimit = std::chrono::milliseconds(600);
  site.ManifestReply({.stallAfter = 0, .stallFor = std::chrono::seconds(10)});  // a slow site does not hold the launch
  app->timing.packCheck = std::chrono::milliseconds(300);
  using std::chrono::minutes;
  struct Case {
    std::string name;
    std::optional<minutes> before;  // the time of the log left before the launch, from now; none: no log
    std::optional<minutes> after;   // the time of the log the loader writes after the launch; none: not written
    std::string outcome;            // the watcher's journal key
  };
  const Case cases[] = {
      {"left from an earlier run", minutes(-5), std::nullopt, "bepinex_fail"},
      {"left with a time ahead", minutes(5), std::nullopt, "bepinex_fail"},
      {"first written after the launch", std::nullopt, minutes(0), "bepinex_ok"},
      {"rewritten under a clock set back", minutes(-5), minutes(-1), "bepinex_ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    if (c.before) {
      user.box.Write(log, "an earlier run\n");
      fs::last_write_time(log, fs::file_time_type::clock::now() + *c.before);
    }
    events.Clear();
    ASSERT_EQ(code(app->Play(false)), "ok");
    if (c.after) {
      user.box.Write(log, "[Info   :   BepInEx] Chainloader started\n");
      fs::last_write_time(log, fs::file_time_type::clock::now() + *c.after);
    }
    // The watcher's last word: the journal line of a start, or the error event that follows the line of a
    // failure.
    ASSERT_TRUE(testing::WaitUntil([&] {
      auto keys = events.Keys();
      return std::find(keys.begin(), keys.end(), "bepinex_ok") != keys.end() || events.Has("error");
    }));
    EXPECT_EQ(events.Keys().back(), c.outcome);
    if (c.outcome == "bepinex_ok") {
      EXPECT_EQ(events.Of("log").back()["line"], "BepInEx started (" + u8(log) + " updated)");
      EXPECT_FALSE(events.Has("error"));
    } else {
      ASSERT_EQ(events.Of("error").size(), 1u);
      EXPECT_EQ(core::Dump(events.Of("error")[0]), core::Dump(core::OrderedJson{
                                                       {"code", "no_bepinex"},
                                                       {"message", "BepInEx did not start"},
                                                       {"detail", u8(log) + " was not updated within 3 minutes of the launch"}}));
    }
    EXPECT_FALSE(events.Has("pack_changed"));
  }
}

TEST_F(PlayTest, MissingPreloaderStopsAModdedLaunch) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  app->SetPassword("skal");
  fs::remove(profileFile("BepInEx/core/BepInEx.Preloader.dll"));
  auto r = app->Play(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(errorCode(r.error()), "");
  EXPECT_EQ(r.error().Message(), "BepInEx is not installed in the profile: " + u8(profileFile("BepInEx/core/BepInEx.Preloader.dll")));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(events.Has("launched"));
}

}  // namespace
}  // namespace tavrin::app
