// Play with the game's native Linux build: the wrapper script instead of the proxy; Steam writes the launch
// options to its file only when it exits, so the file without them asks for them once, before the first
// modded launch, and a launch whose wrapper never ran asks again; the game's own arguments go through the
// wrapper's file; the pack's Doorstop decides the switch and the library; a Flatpak's Steam must see the
// launcher's folder; the native game counted as the running game.

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "app/flow.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Sandbox;

struct PlayNativeTest : Flow {
  explicit PlayNativeTest(steam::SteamPackaging packaging = steam::SteamPackaging::Plain)
      : Flow(steam::GameBuild::Native, packaging) {}

  fs::path wrapper() const { return root / "tavrin-wrapper.sh"; }
  std::string wrapperLine() const { return "\"" + u8(wrapper()) + "\" %command%"; }
  fs::path argsFile() const { return profileFile("tavrin-wrapper.args"); }
  void synced() {
    site.Publish(pack);
    ASSERT_EQ(syncNow(), "ready") << lastError();
    app->SetPassword("skal and mead");
  }
};

TEST_F(PlayNativeTest, AskForTheLaunchOptionsOnceThenLaunchThroughTheWrapper) {
  steam.SetLaunchOptions("gamemoderun %command% -console");
  synced();
  EXPECT_FALSE(fs::exists(steam.gameDir / "winhttp.dll")) << "nothing goes into the native game's folder";
  EXPECT_FALSE(fs::exists(steam.gameDir / "doorstop_config.ini"));
  struct stat st {};
  ASSERT_EQ(::stat(wrapper().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_NE(Sandbox::Read(wrapper()).find(u8(root / "profile")), std::string::npos);

  // Nothing shows that the options ever worked: the first modded Play asks for them and starts nothing.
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

  // The player pasted the line into the running Steam, which keeps it in memory: its file still shows the
  // old options, and Play goes ahead. Steam gets the switch and the marker; the game's own arguments,
  // the password with its blanks, wait in the wrapper's file.
  events.Clear();
  ASSERT_TRUE(app->Play(false));
  EXPECT_THAT(recordedArgs(record), ElementsAre(u8(steam.steamExe), "-applaunch", "892970", "--doorstop-enabled", "true",
                                                "--tavrin-wrapper"));
  EXPECT_EQ(Sandbox::Read(argsFile()), "+connect\n127.0.0.1:2456\n-password\nskal and mead\n-tavrin\n-tavrinbuild\n40\n");
  EXPECT_FALSE(events.Has("launch_options"));
  EXPECT_EQ(events.Of("log").back()["line"],
            "launched: -applaunch 892970 --doorstop-enabled true --tavrin-wrapper +connect 127.0.0.1:2456 -password *** -tavrin "
            "-tavrinbuild 40");
}

// The wrapper's stamp from an earlier launch shows that the options worked: no question, however old
// Steam's file is.
TEST_F(PlayNativeTest, AStampFromAnEarlierLaunchNeedsNoQuestion) {
  steam.SetLaunchOptions("");
  synced();
  user.box.Write(profileFile("tavrin-wrapper.stamp"), "4242\n");
  events.Clear();
  ASSERT_TRUE(app->Play(false));
  EXPECT_FALSE(events.Has("launch_options"));
  EXPECT_FALSE(recordedArgs(record).empty());
}

// Without the loader's log, the wrapper's stamp says whether Steam ran the wrapper; when it did not, the
// line to paste is shown again, and the next Play goes ahead.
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
    bool asked;  // the line to paste is shown again
  };
  const Case cases[] = {
      {"the launch options were not used", false, "launch_options", "launch_options", true},
      {"the wrapper ran, Doorstop did not", true, "doorstop_failed", "doorstop", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.Clear();
    ASSERT_TRUE(app->Play(false));
    if (c.wrapperRuns) {
      user.box.Write(stamp, "4242\n");
      fs::last_write_time(stamp, fs::file_time_type::clock::now() + std::chrono::seconds(1));
    }
    ASSERT_TRUE(testing::WaitUntil([&] { return events.Has("error") && (!c.asked || events.Has("launch_options")); }));
    auto keys = events.Keys();
    EXPECT_THAT(keys, ::testing::Contains("bepinex_fail"));
    EXPECT_EQ(keys.back(), c.key);
    EXPECT_EQ(events.Of("error")[0]["code"], "no_bepinex");
    EXPECT_EQ(events.Of("error")[0]["reason"], c.reason);
    if (c.asked) {
      EXPECT_EQ(events.Of("launch_options")[0]["line"], wrapperLine());
      EXPECT_FALSE(fs::exists(argsFile())) << "the password is not left behind";
    }
  }
  // The line was shown again: Play is no refusal.
  steam.SetLaunchOptions("");
  events.Clear();
  ASSERT_TRUE(app->Play(false));
  EXPECT_FALSE(events.Has("launch_options"));
}

// The pack's Doorstop names the switch; a pack without a Linux library cannot load the mods at all.
TEST_F(PlayNativeTest, ThePacksDoorstopDecides) {
  steam.SetLaunchOptions(wrapperLine());
  pack.loader = {{"BepInExPack_Valheim/winhttp.dll", testing::ProxyLibraryBytes(3)},
                 {"BepInExPack_Valheim/doorstop_libs/libdoorstop_x64.so", testing::DoorstopLibraryBytes(3)},
                 {"BepInExPack_Valheim/doorstop_config.ini", "[UnityDoorstop]\nenabled=true\n"},
                 {"BepInExPack_Valheim/BepInEx/core/BepInEx.Preloader.dll", "preloader"}};
  synced();
  ASSERT_TRUE(app->Play(false));
  EXPECT_THAT(recordedArgs(record), ElementsAre(u8(steam.steamExe), "-applaunch", "892970", "--doorstop-enable", "true",
                                                "--tavrin-wrapper"));
  EXPECT_THAT(Sandbox::Read(wrapper()), HasSubstr("DOORSTOP_INVOKE_DLL_PATH"));
}

TEST_F(PlayNativeTest, APackWithoutDoorstopsLibraryIsRefused) {
  steam.SetLaunchOptions(wrapperLine());
  pack.loader = {{"BepInExPack_Valheim/winhttp.dll", testing::ProxyLibraryBytes(4)},
                 {"BepInExPack_Valheim/.doorstop_version", "4.3.0"},
                 {"BepInExPack_Valheim/BepInEx/core/BepInEx.Preloader.dll", "preloader"}};
  synced();
  auto refused = app->Play(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(errorCode(refused.error()), "no_doorstop");
  EXPECT_THAT(refused.error().Message(), HasSubstr("no Doorstop library"));
  EXPECT_FALSE(fs::exists(record)) << "nothing is started";
}

// A password the wrapper's file cannot carry is refused before anything starts.
TEST_F(PlayNativeTest, APasswordWithALineBreakIsRefused) {
  steam.SetLaunchOptions(wrapperLine());
  synced();
  app->SetPassword("first\nsecond");
  auto refused = app->Play(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(errorCode(refused.error()), "bad_argument");
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(argsFile()));
}

// Under Proton the game's arguments come through Steam's line, which Steam splits at blanks: a password
// or a character with a blank is refused before anything starts.
struct PlayProtonTest : Flow {
  PlayProtonTest() : Flow(steam::GameBuild::Proton) {}
};

// Wine's override of winhttp set in the game's prefix (as BepInEx's guide for Proton has it) loads the
// proxy at every start: Play needs no launch options then.
TEST_F(PlayProtonTest, TheOverrideInTheGamesPrefixCountsAsApplied) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  app->SetPassword("skal");
  user.box.Write(steam::PrefixDir(steam::Install{.GameDir = u8(steam.gameDir)}, 892970) / "user.reg",
                 "WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\DllOverrides] 1700000000\n#time=1d9\n\"*winhttp\"=\"native,builtin\"\n");
  auto played = app->Play(false);
  EXPECT_TRUE(played) << played.error().Message();
  EXPECT_THAT(events.Keys(), ::testing::Not(::testing::Contains("launch_options")));
}

TEST_F(PlayProtonTest, ABlankThatSteamWouldSplitIsRefused) {
  steam.SetLaunchOptions("WINEDLLOVERRIDES=\"winhttp=n,b\" %command%");
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  user.box.Write(steam.GameData() / "characters_local/tavrin/Bjorn the Bold.fch", "x");
  struct Case {
    const char* password;
    const char* character;
    const char* refusal;  // nullptr: started
  };
  const Case cases[] = {
      {"skal and mead", "", "a server password with a blank"},
      {"skal", "Bjorn the Bold", "a character whose name has a blank"},
      {"skal", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password + std::string(" / ") + c.character);
    app->SetPassword(c.password);
    app->SetSetting("character", c.character);
    auto played = app->Play(false);
    EXPECT_EQ(bool(played), c.refusal == nullptr);
    if (!c.refusal) {
      EXPECT_THAT(recordedArgs(record), ::testing::Contains("skal"));
      continue;
    }
    EXPECT_EQ(errorCode(played.error()), "bad_argument");
    EXPECT_THAT(played.error().Message(), HasSubstr(c.refusal));
    EXPECT_FALSE(fs::exists(record)) << "nothing is started";
  }
}

// Steam's Flatpak sees only what its permissions grant: Play says the one command that grants the
// launcher's folder, checked before every modded launch, and goes ahead once it is granted.
struct PlayFlatpakTest : PlayNativeTest {
  PlayFlatpakTest() : PlayNativeTest(steam::SteamPackaging::Flatpak) {}
  fs::path userOverride() const { return ivan / "data" / "flatpak" / "overrides" / "com.valvesoftware.Steam"; }
};

TEST_F(PlayFlatpakTest, TheSandboxMustSeeTheLaunchersFolder) {
  steam.SetLaunchOptions(wrapperLine());
  synced();
  struct Case {
    const char* name;
    std::string overrides;  // the user's, as "flatpak override --user" writes them; empty: none
    bool sees;
  };
  const Case cases[] = {
      {"no overrides", "", false},
      {"another folder", "[Context]\nfilesystems=xdg-music:ro;" + u8(ivan / "data" / "Other") + ";\n", false},
      {"the folder granted", "[Context]\nfilesystems=xdg-music:ro;" + u8(root) + ";\n", true},
      {"a folder above it, read-only", "[Context]\nfilesystems=xdg-data/TavrinPlus:ro\n", true},
      {"granted, then taken back", "[Context]\nfilesystems=" + u8(root) + ";!" + u8(root) + ";\n", false},
      {"in another group", "[Session Bus Policy]\nfilesystems=" + u8(root) + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(userOverride());
    if (!c.overrides.empty()) user.box.Write(userOverride(), c.overrides);
    fs::remove(record);
    auto played = app->Play(false);
    EXPECT_EQ(bool(played), c.sees);
    if (c.sees) {
      // Steam's Flatpak is started through flatpak.
      EXPECT_THAT(recordedArgs(record), ::testing::ElementsAreArray(std::vector<std::string>{
                                            u8(steam.steamExe), "run", "com.valvesoftware.Steam", "-applaunch", "892970",
                                            "--doorstop-enabled", "true", "--tavrin-wrapper"}));
      continue;
    }
    EXPECT_FALSE(fs::exists(record)) << "nothing is started";
    EXPECT_EQ(errorCode(played.error()), "sandbox_access");
    EXPECT_THAT(played.error().Message(),
                HasSubstr("flatpak override --user --filesystem='" + u8(root) + "' com.valvesoftware.Steam"));
  }
  // The game keeps its data in the Flatpak's app folder.
  user.box.Write(home / ".var/app/com.valvesoftware.Steam/config/unity3d/IronGate/Valheim/characters_local/tavrin/bjorn.fch", "x");
  EXPECT_THAT(app->Characters(), ElementsAre("bjorn"));
}

TEST_F(PlayNativeTest, TheSettingOverridesTheDetection) {
  steam.SetLaunchOptions(wrapperLine());
  app->SetSetting("game_build", "proton");
  fs::copy_file(helperPath, steam.gameDir / "valheim.exe");
  synced();
  app->SetPassword("skal");  // under Proton without a blank, which Steam would split
  EXPECT_THAT(Sandbox::Read(steam.gameDir / "doorstop_config.ini"),
              ::testing::HasSubstr("target_assembly = Z:" + u8(root / "profile" / "BepInEx" / "core" / "BepInEx.Preloader.dll")));
  auto refused = app->Play(false);
  ASSERT_FALSE(refused);
  ASSERT_EQ(errorCode(refused.error()), "launch_options");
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
