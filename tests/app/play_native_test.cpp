// Play with the game's native Linux build: the wrapper script instead of the proxy, no modded launch
// while the launch options do not name it (the line to paste is pushed), a loader that does not come up
// told apart by the wrapper's stamp, and the native game counted as the running game.

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "app/flow.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {
namespace {

using ::testing::ElementsAre;
using testing::Sandbox;

struct PlayNativeTest : Flow {
  PlayNativeTest() : Flow(steam::GameBuild::Native) {}

  fs::path wrapper() const { return root / "tavrin-wrapper.sh"; }
  std::string wrapperLine() const { return "\"" + u8(wrapper()) + "\" %command%"; }
  void synced() {
    site.Publish(pack);
    ASSERT_EQ(syncNow(), "ready") << lastError();
    app->SetPassword("skal");
  }
};

TEST_F(PlayNativeTest, AskForTheLaunchOptionsThenLaunchThroughTheWrapper) {
  steam.SetLaunchOptions("gamemoderun %command% -console");
  synced();
  EXPECT_FALSE(fs::exists(steam.gameDir / "winhttp.dll")) << "nothing goes into the native game's folder";
  EXPECT_FALSE(fs::exists(steam.gameDir / "doorstop_config.ini"));
  struct stat st {};
  ASSERT_EQ(::stat(wrapper().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_NE(Sandbox::Read(wrapper()).find(u8(root / "profile")), std::string::npos);

  // Without the wrapper in the launch options the game would come up vanilla: it is not started.
  events.Clear();
  auto refused = app->Play(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(errorCode(refused.error()), "launch_options");
  const std::string line = "gamemoderun " + wrapperLine() + " -console";
  ASSERT_EQ(events.Of("launch_options").size(), 1u);
  EXPECT_EQ(events.Of("launch_options")[0]["line"], line);
  EXPECT_EQ(events.Of("launch_options")[0]["build"], "native");
  EXPECT_FALSE(fs::exists(record)) << "nothing is started";

  // A vanilla launch still works, and passes no marker.
  ASSERT_TRUE(app->Play(true));
  EXPECT_THAT(recordedArgs(record), ElementsAre(u8(steam.steamExe), "-applaunch", "892970", "--doorstop-enabled", "false"));
  fs::remove(record);

  // The player pasted the line.
  steam.SetLaunchOptions(line);
  ASSERT_TRUE(app->Play(false));
  EXPECT_THAT(recordedArgs(record), ElementsAre(u8(steam.steamExe), "-applaunch", "892970", "--doorstop-enabled", "true",
                                                "--tavrin-wrapper", "+connect", "127.0.0.1:2456", "-password", "skal", "-tavrin",
                                                "-tavrinbuild", "40"));
}

// Without the loader's log, the wrapper's stamp says whether Steam ran the wrapper.
TEST_F(PlayNativeTest, ANoShowSaysWhetherTheWrapperRan) {
  steam.SetLaunchOptions(wrapperLine());
  synced();
  app->timing.watchLimit = std::chrono::milliseconds(500);
  const fs::path stamp = profileFile("tavrin-wrapper.stamp");
  struct Case {
    const char* name;
    bool wrapperRuns;
    const char* key;
    const char* reason;
  };
  const Case cases[] = {
      {"the launch options were not used", false, "wrapper_unused", "launch_options"},
      {"the wrapper ran, Doorstop did not", true, "doorstop_failed", "doorstop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.Clear();
    ASSERT_TRUE(app->Play(false));
    if (c.wrapperRuns) {
      user.box.Write(stamp, "4242\n");
      fs::last_write_time(stamp, fs::file_time_type::clock::now() + std::chrono::seconds(1));
    }
    ASSERT_TRUE(testing::WaitUntil([&] { return events.Has("error"); }));
    auto keys = events.Keys();
    EXPECT_THAT(keys, ::testing::Contains("bepinex_fail"));
    EXPECT_EQ(keys.back(), c.key);
    EXPECT_EQ(events.Of("error")[0]["code"], "no_bepinex");
    EXPECT_EQ(events.Of("error")[0]["reason"], c.reason);
  }
}

TEST_F(PlayNativeTest, TheSettingOverridesTheDetection) {
  steam.SetLaunchOptions(wrapperLine());
  app->SetSetting("game_build", "proton");
  fs::copy_file(helperPath, steam.gameDir / "valheim.exe");
  synced();
  EXPECT_THAT(Sandbox::Read(steam.gameDir / "doorstop_config.ini"),
              ::testing::HasSubstr("target_assembly = Z:" + u8(root / "profile" / "BepInEx" / "core" / "BepInEx.Preloader.dll")));
  auto refused = app->Play(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(events.Of("launch_options").back()["line"], "WINEDLLOVERRIDES=\"winhttp=n,b\" " + wrapperLine());
  EXPECT_EQ(app->Settings().GameBuild, "proton");
  app->SetSetting("game_build", "windows");
  EXPECT_EQ(app->Settings().GameBuild, "") << "only a Linux build can be chosen";
}


// The game runs under either build's name; a process is looked at once the system lists it.
TEST(GameRunningTest, EitherBuildsExecutable) {
  struct Case {
    const char* name;
    bool running;
  };
  const Case cases[] = {
      {"valheim.exe", true}, {"VALHEIM.EXE", true}, {"valheim.x86_64", true},
      {"valheim", false},    {"valheim.x86_64.old", false}, {"valheim.x86", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Sandbox box;
    fs::copy_file(helperPath, box / c.name);
    testing::Child game({u8(box / c.name), "sleep", "60000"}, {}, box / "game.err");
    ASSERT_TRUE(testing::WaitUntil([&] {
      auto processes = platform::ProcessSnapshot();
      return processes && std::any_of(processes->begin(), processes->end(), [&](const auto& p) { return p.pid == game.Pid(); });
    }));
    EXPECT_EQ(gameRunning(), c.running);
    game.Kill();
    game.Wait(std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace tavrin::app
