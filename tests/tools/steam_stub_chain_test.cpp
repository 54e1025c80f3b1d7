// The sandbox Steam on Linux, started as the launcher starts Steam: it runs the game's launch chain as
// Steam does, expanded into the game's launch options, and the game loads the loader only when the
// launcher's set-up reaches it: the wrapper script for the native build, Wine's override and a target on
// drive Z: for the Windows build under Proton.

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/path.hpp"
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
using steam::GameBuild;
using testing::Sandbox;

struct SteamChain : ::testing::Test {
  testing::SandboxUser user;
  fs::path home = user.box / "home";
  fs::path profile = user.box / "the profile's \"own\" folder";
  fs::path wrapper = user.box / "data" / "tavrin-wrapper.sh";
  fs::path playerLog = home / "AppData" / "LocalLow" / "IronGate" / "Valheim" / "Player.log";

  void SetUp() override {
    user.box.Write(fs::relative(profile, user.box.Root()) / "winhttp.dll", "proxy library");
    user.box.Write(fs::relative(profile, user.box.Root()) / "BepInEx/core/BepInEx.Preloader.dll", "preloader");
    user.box.Write(fs::relative(profile, user.box.Root()) / "BepInEx/plugins/ValheimModding-Jotunn/Jotunn.dll", "code");
  }

  // Runs the sandbox's Steam with the launcher's arguments; whether the game came up with the loader,
  // once it is up.
  bool launch(const testing::SteamSandbox& steam, bool wrapped) {
    auto args = launch::Args({.AppID = 892970, .Server = "127.0.0.1:2456", .Password = "it's \"secret\"", .Wrapper = wrapped});
    args.insert(args.begin(), core::Utf8FromPath(steam.steamExe));
    testing::Child child(args, {"TAVRIN_STEAM_STUB_DELAY_MS=0", "LD_PRELOAD=libgameoverlayrenderer.so"}, user.box / "stderr.txt");
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0) << Sandbox::Read(user.box / "stderr.txt");
    EXPECT_TRUE(testing::WaitUntil([&] { return !Sandbox::Read(playerLog).empty(); }, std::chrono::seconds(30)))
        << "the game did not come up";
    fs::remove(playerLog);
    const fs::path log = profile / "BepInEx" / "LogOutput.log";
    const bool loaded = Sandbox::Read(log).find("Chainloader startup complete") != std::string::npos;
    fs::remove(log);
    return loaded;
  }
};

TEST_F(SteamChain, TheNativeGameLoadsTheLoaderThroughTheWrapperOnly) {
  testing::SteamSandbox steam(home, core::PathFromUtf8(testing::BuiltProgram(TAVRIN_STEAM_STUB)), GameBuild::Native);
  user.box.Write(wrapper, launch::WrapperScript(wrapper, profile, steam.gameDir, 4));
  fs::permissions(wrapper, fs::perms(0755));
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    steam.SetLaunchOptions(c.options);
    EXPECT_EQ(launch(steam, c.wrapped), c.loaded);
  }
}

TEST_F(SteamChain, TheWindowsBuildUnderProtonWantsTheOverrideAndDriveZ) {
  testing::SteamSandbox steam(home, core::PathFromUtf8(testing::BuiltProgram(TAVRIN_STEAM_STUB)), GameBuild::Proton);
  install::Installer in{.Profile = profile, .Cache = user.box / "cache"};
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    steam.SetLaunchOptions(c.options);
    ASSERT_TRUE(in.PlaceProxy(steam.gameDir, c.drive));
    EXPECT_EQ(launch(steam, false), c.loaded);
  }
}

}  // namespace
}  // namespace tavrin
