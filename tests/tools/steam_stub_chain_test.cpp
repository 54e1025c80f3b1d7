// The sandbox Steam on Linux, started as the launcher starts Steam: it runs the game's launch chain as
// Steam does (the arguments after the app id split at blanks, the launch options it holds in memory,
// "%command%" expanded into the chain), and the game loads the loader only when the launcher's set-up
// reaches it: for the native build the wrapper script with the library and the variables of the pack's
// own Doorstop, for the Windows build under Proton Wine's override, a target on drive Z: and the proxy's
// own version of the configuration. The game keeps its data where its build does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/path.hpp"
#include "install/doorstop.hpp"
#include "install/installer.hpp"
#include "launch/launch.hpp"
#include "launch/wrapper.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/steam_sandbox.hpp"
#include "support/wait.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using steam::GameBuild;
using testing::Sandbox;

struct SteamChain : ::testing::Test {
  testing::SandboxUser user;
  fs::path home = user.box / "home";
  fs::path profile = user.box / "the profile's \"own\" folder";
  fs::path wrapper = user.box / "data" / "tavrin-wrapper.sh";
  std::string stub = testing::BuiltProgram(TAVRIN_STEAM_STUB);

  fs::path in(const fs::path& path) const { return fs::relative(path, user.box.Root()); }

  // The profile as the loader pack with that Doorstop lays it out: BepInExPack_Valheim 5.4.2202 for 3,
  // 5.4.2333 for 4.
  void pack(int major) {
    fs::remove_all(profile);
    user.box.Write(in(profile) / "BepInEx/core/BepInEx.Preloader.dll", "preloader");
    user.box.Write(in(profile) / "BepInEx/plugins/ValheimModding-Jotunn/Jotunn.dll", "code");
    user.box.Write(in(profile) / "winhttp.dll", testing::ProxyLibraryBytes(major));
    if (major == 3) {
      user.box.Write(in(profile) / "doorstop_libs/libdoorstop_x64.so", testing::DoorstopLibraryBytes(3));
      user.box.Write(in(profile) / "doorstop_config.ini", "[UnityDoorstop]\nenabled=true\ntargetAssembly=BepInEx\\core\\BepInEx.Preloader.dll\n");
    } else {
      user.box.Write(in(profile) / "libdoorstop.so", testing::DoorstopLibraryBytes(4));
      user.box.Write(in(profile) / ".doorstop_version", "4.3.0.0");
      user.box.Write(in(profile) / "doorstop_config.ini", "[General]\nenabled = true\ntarget_assembly = BepInEx\\core\\BepInEx.Preloader.dll\n");
    }
  }

  void writeWrapper(const testing::SteamSandbox& steam) {
    const int major = install::DoorstopMajor(profile);
    user.box.Write(in(wrapper), launch::WrapperScript(wrapper, profile, steam.gameDir, major, *install::DoorstopLibrary(profile, major)));
    fs::permissions(wrapper, fs::perms(0755));
  }

  struct Up {
    bool loaded = false;
    std::vector<std::string> args;  // what the game received
  };
  // Starts the sandbox's Steam as the launcher does; once the game is up, whether it loaded the loader
  // and its arguments.
  Up launch(const testing::SteamSandbox& steam, launch::Inputs inputs) {
    inputs.SteamExe = core::Utf8FromPath(steam.steamExe);
    inputs.AppID = 892970;
    inputs.Profile = core::Utf8FromPath(profile);
    inputs.Server = "127.0.0.1:2456";
    inputs.DoorstopMajor = install::DoorstopMajor(profile);
    testing::ScopedEnv env;
    env.Set("TAVRIN_STEAM_STUB_DELAY_MS", "0");
    env.Set("LD_PRELOAD", "libgameoverlayrenderer.so");
    const fs::path playerLog = steam.GameData() / "Player.log";
    auto started = launch::Start(inputs);
    EXPECT_TRUE(started) << (started ? "" : started.error().Message());
    Up up;
    std::string log;
    EXPECT_TRUE(testing::WaitUntil([&] { return !(log = Sandbox::Read(playerLog)).empty(); }, std::chrono::seconds(30)))
        << "the game did not come up";
    fs::remove(playerLog);
    if (const auto at = log.find("Command line: "); at != std::string::npos)
      up.args = nlohmann::json::parse(log.substr(at + 14, log.find('\n', at) - at - 14)).get<std::vector<std::string>>();
    const fs::path loaderLog = profile / "BepInEx" / "LogOutput.log";
    up.loaded = Sandbox::Read(loaderLog).find("Chainloader startup complete") != std::string::npos;
    fs::remove(loaderLog);
    return up;
  }
};

TEST_F(SteamChain, TheNativeGameLoadsTheLoaderThroughTheWrapperOnly) {
  testing::SteamSandbox steam(home, core::PathFromUtf8(stub), GameBuild::Native);
  const std::string named = "\"" + core::Utf8FromPath(wrapper) + "\" %command%";
  struct Case {
    const char* name;
    std::string options;
    bool wrapped;  // the launcher's marker is passed
    bool loaded;
  };
  const Case cases[] = {
      {"no launch options", "", true, false},
      {"other tools only", "env %command%", true, false},
      {"the wrapper named", named, true, true},
      {"the wrapper behind another tool", "env TAVRIN_TEST=1 " + named + " -console", true, true},
      {"a start from the library", named, false, false},
  };
  for (int major : {3, 4}) {
    pack(major);
    writeWrapper(steam);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", Doorstop " + std::to_string(major));
      steam.SetLaunchOptions(c.options);
      EXPECT_EQ(launch(steam, {.Password = "skal", .Wrapper = c.wrapped}).loaded, c.loaded);
    }
  }
}

// Steam holds launch options set while it runs in memory: the next launch uses them, its file shows
// them only once it exits.
TEST_F(SteamChain, OptionsSetInTheRunningSteamReachTheFileOnlyAtItsExit) {
  testing::SteamSandbox steam(home, core::PathFromUtf8(stub), GameBuild::Native);
  pack(4);
  writeWrapper(steam);
  steam.SetLaunchOptions("-console");
  const std::string named = "\"" + core::Utf8FromPath(wrapper) + "\" %command%";
  steam.SetLaunchOptionsInSteam(named);
  EXPECT_EQ(*steam::LaunchOptions(core::Utf8FromPath(steam.steamDir), 892970), "-console");
  EXPECT_TRUE(launch(steam, {.Password = "skal", .Wrapper = true}).loaded);
  steam.ExitSteam();
  EXPECT_EQ(*steam::LaunchOptions(core::Utf8FromPath(steam.steamDir), 892970), named);
}

// Steam for Linux splits the arguments after the app id at blanks: only the wrapper's file brings a
// password or a character with blanks to the game whole; the game joins with a character from its
// build's own data folder.
TEST_F(SteamChain, ArgumentsWithBlanksReachTheGameOnlyThroughTheWrapper) {
  testing::SteamSandbox steam(home, core::PathFromUtf8(stub), GameBuild::Native);
  pack(3);
  writeWrapper(steam);
  steam.SetLaunchOptions("\"" + core::Utf8FromPath(wrapper) + "\" %command%");
  user.box.Write(in(steam.GameData()) / "characters_local/tavrin/Bjorn the Bold.fch", "viking");
  const std::string password = "skal and \"mead\" $(touch pwned)";
  struct Case {
    const char* name;
    bool wrapped;
    bool whole;
  };
  for (const Case& c : {Case{"through Steam's line", false, false}, Case{"through the wrapper's file", true, true}}) {
    SCOPED_TRACE(c.name);
    auto up = launch(steam, {.Password = password, .Character = c.wrapped ? "tavrin/Bjorn the Bold" : "", .Wrapper = c.wrapped});
    EXPECT_EQ(::testing::Matches(Contains(password))(up.args), c.whole);
    EXPECT_EQ(up.loaded, c.wrapped);
  }
  EXPECT_FALSE(fs::exists(steam.gameDir / "pwned"));
}

// The stand-in Doorstop libraries behave as the real ones: Doorstop 3 reads DOORSTOP_ENABLE without
// checking that it is set and takes the game down without it; Doorstop 4 stays out unless enabled; a
// library that is not there leaves the plain game.
TEST_F(SteamChain, TheStandInDoorstopBehavesAsTheRealOne) {
  testing::SteamSandbox steam(home, core::PathFromUtf8(stub), GameBuild::Native);
  user.box.Write(in(profile) / "BepInEx/core/BepInEx.Preloader.dll", "preloader");
  // The dynamic linker splits a preload list at blanks too: these libraries lie in a folder without any.
  const fs::path libs = user.box / "libs";
  user.box.Write("libs/libdoorstop3.so", testing::DoorstopLibraryBytes(3));
  user.box.Write("libs/libdoorstop4.so", testing::DoorstopLibraryBytes(4));
  const std::string target = core::Utf8FromPath(profile / "BepInEx/core/BepInEx.Preloader.dll");
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::optional<int> exit;  // -1: killed by a signal
    bool loaded;
  };
  const std::string d3 = "LD_PRELOAD=" + core::Utf8FromPath(libs / "libdoorstop3.so");
  const std::string d4 = "LD_PRELOAD=" + core::Utf8FromPath(libs / "libdoorstop4.so");
  const Case cases[] = {
      {"Doorstop 3 with Doorstop 4's variables", {d3, "DOORSTOP_ENABLED=1", "DOORSTOP_TARGET_ASSEMBLY=" + target}, -1, false},
      {"Doorstop 3 enabled", {d3, "DOORSTOP_ENABLE=TRUE", "DOORSTOP_INVOKE_DLL_PATH=" + target}, 0, true},
      {"Doorstop 3 switched off", {d3, "DOORSTOP_ENABLE=FALSE", "DOORSTOP_INVOKE_DLL_PATH=" + target}, 0, false},
      {"Doorstop 4 with Doorstop 3's variables", {d4, "DOORSTOP_ENABLE=TRUE", "DOORSTOP_INVOKE_DLL_PATH=" + target}, 0, false},
      {"Doorstop 4 enabled", {d4, "DOORSTOP_ENABLED=1", "DOORSTOP_TARGET_ASSEMBLY=" + target}, 0, true},
      {"Doorstop 4 by name in the library path",
       {"LD_PRELOAD=libdoorstop4.so", "LD_LIBRARY_PATH=" + core::Utf8FromPath(libs), "DOORSTOP_ENABLED=1", "DOORSTOP_TARGET_ASSEMBLY=" + target},
       0, true},
      {"a library that is not there", {"LD_PRELOAD=libdoorstop_x64.so", "DOORSTOP_ENABLED=1", "DOORSTOP_TARGET_ASSEMBLY=" + target}, 0, false},
  };
  const fs::path playerLog = steam.GameData() / "Player.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = c.env;
    env.emplace_back("TAVRIN_STEAM_STUB_DELAY_MS=0");
    testing::Child game({"/bin/sh", "-c", "cd \"$1\" && exec ./valheim.x86_64", "sh", core::Utf8FromPath(steam.gameDir)}, env,
                        user.box / "stderr.txt");
    EXPECT_EQ(game.Wait(std::chrono::seconds(30)), c.exit) << Sandbox::Read(user.box / "stderr.txt");
    EXPECT_EQ(fs::exists(playerLog), c.exit == 0);
    EXPECT_EQ(fs::exists(profile / "BepInEx/LogOutput.log"), c.loaded);
    fs::remove(playerLog);
    fs::remove(profile / "BepInEx/LogOutput.log");
  }
}

TEST_F(SteamChain, TheWindowsBuildUnderProtonWantsTheOverrideDriveZAndItsOwnVersion) {
  testing::SteamSandbox steam(home, core::PathFromUtf8(stub), GameBuild::Proton);
  install::Installer installer{.Profile = profile, .Cache = user.box / "cache"};
  struct Case {
    const char* name;
    const char* options;
    const char* drive;
    bool loaded;
  };
  const Case cases[] = {
      {"no override: Wine's own winhttp", "", "Z:", false},
      {"builtin first", "WINEDLLOVERRIDES=\"winhttp=b,n\" %command%", "Z:", false},
      {"the override, a Linux path", "WINEDLLOVERRIDES=\"winhttp=n,b\" %command%", "", false},
      {"the override and drive Z:", "WINEDLLOVERRIDES=\"winhttp=n,b\" %command%", "Z:", true},
      {"spelt out, behind another tool", "WINEDLLOVERRIDES=\"winhttp=native,builtin\" env %command%", "Z:", true},
  };
  for (int major : {3, 4}) {
    pack(major);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", Doorstop " + std::to_string(major));
      steam.SetLaunchOptions(c.options);
      ASSERT_TRUE(installer.PlaceProxy(steam.gameDir, c.drive));
      EXPECT_EQ(launch(steam, {.Password = "skal"}).loaded, c.loaded);
    }
  }
  // A configuration in the other version's names leaves the proxy off.
  pack(3);
  steam.SetLaunchOptions("WINEDLLOVERRIDES=\"winhttp=n,b\" %command%");
  ASSERT_TRUE(installer.PlaceProxy(steam.gameDir, "Z:"));
  user.box.Write(in(steam.gameDir) / "doorstop_config.ini", install::doorstopConfig(profile, 4, "Z:"));
  EXPECT_FALSE(launch(steam, {.Password = "skal"}).loaded);
}

}  // namespace
}  // namespace tavrin
