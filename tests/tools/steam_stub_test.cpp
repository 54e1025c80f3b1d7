// The sandbox Steam's stub program, started as the launcher starts Steam: it accepts the proxy that the
// installer places, writes the loader's log that the launcher reads, and refuses a proxy that points
// anywhere but a profile's preloader.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "install/installer.hpp"
#include "launch/launch.hpp"
#include "core/path.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/steam_sandbox.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

struct SteamStub : ::testing::Test {
  testing::SandboxUser user;
  fs::path home = user.box / "home";
  fs::path profile = user.box / "profile";
  fs::path record = user.box / "args.json";
  testing::SteamSandbox steam{home, core::PathFromUtf8(testing::BuiltProgram(TAVRIN_STEAM_STUB))};

  void SetUp() override {
    user.box.Write("profile/winhttp.dll", "proxy library");
    user.box.Write("profile/BepInEx/core/BepInEx.Preloader.dll", "preloader");
    user.box.Write("profile/BepInEx/plugins/ValheimModding-Jotunn/Jotunn.dll", "code");
  }

  // The proxy in the game folder, as every modded launch places it.
  void placeProxy() {
    install::Installer in{.Profile = profile, .Cache = user.box / "cache"};
    auto placed = in.PlaceProxy(steam.gameDir.string());
    ASSERT_TRUE(placed) << placed.error().Message();
  }

  // Runs the sandbox's Steam with the arguments the launcher gives it; its exit code.
  int launch(bool vanilla) {
    auto args = launch::Args({.AppID = 892970, .Server = "127.0.0.1:2456", .Password = "secret",
                              .PackVersion = "41", .Vanilla = vanilla});
    args.insert(args.begin(), steam.steamExe.string());
    testing::Child child(args, {"TAVRIN_STEAM_STUB_RECORD=" + record.string(), "TAVRIN_STEAM_STUB_DELAY_MS=0"},
                         user.box / "stderr.txt");
    return child.Wait(std::chrono::seconds(60)).value_or(-99);
  }

  fs::path loaderLog() const { return profile / "BepInEx" / "LogOutput.log"; }
};

TEST_F(SteamStub, ModdedLaunchWritesTheLoaderLogThatTheLauncherReads) {
  placeProxy();
  ASSERT_EQ(launch(false), 0) << Sandbox::Read(user.box / "stderr.txt");

  const std::string log = Sandbox::Read(loaderLog());
  EXPECT_NE(log.find("Chainloader startup complete"), std::string::npos);
  EXPECT_NE(log.find("Loading [ValheimModding-Jotunn]"), std::string::npos);
  EXPECT_EQ(app::versionIn(loaderLog()), "0.219.16");
  EXPECT_EQ(app::versionIn(home / "AppData" / "LocalLow" / "IronGate" / "Valheim" / "Player.log"), "0.219.16");

  auto recorded = nlohmann::json::parse(Sandbox::Read(record));
  EXPECT_EQ(recorded, nlohmann::json({"-applaunch", "892970", "--doorstop-enabled", "true", "+connect", "127.0.0.1:2456",
                                      "-password", "secret", "-tavrin", "-tavrinbuild", "41"}));
}

TEST_F(SteamStub, VanillaLaunchLeavesTheLoaderAlone) {
  placeProxy();
  ASSERT_EQ(launch(true), 0) << Sandbox::Read(user.box / "stderr.txt");
  EXPECT_FALSE(fs::exists(loaderLog()));
  EXPECT_EQ(app::versionIn(home / "AppData" / "LocalLow" / "IronGate" / "Valheim" / "Player.log"), "0.219.16");
}

// A proxy configuration that does not name a profile's preloader is refused: nothing is written.
TEST_F(SteamStub, RefusesAProxyThatDoesNotPointAtAPreloader) {
  const std::string header = "[General]\nenabled = false\n";
  struct Case {
    std::string name, config;
  } cases[] = {
      {"missing preloader", header + "target_assembly = " + (user.box / "elsewhere/BepInEx/core/BepInEx.Preloader.dll").string() + "\n"},
      {"another assembly", header + "target_assembly = " + (profile / "winhttp.dll").string() + "\n"},
      {"no target", header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    placeProxy();
    user.box.Write(steam.gameDir / "doorstop_config.ini", c.config);
    EXPECT_EQ(launch(false), 3);
    EXPECT_NE(Sandbox::Read(user.box / "stderr.txt").find("target_assembly"), std::string::npos);
    EXPECT_FALSE(fs::exists(loaderLog()));
    EXPECT_FALSE(fs::exists(home / "AppData"));
  }
}

}  // namespace
}  // namespace tavrin
