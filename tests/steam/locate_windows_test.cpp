// Locating Steam for Windows through its registry key HKCU\Software\Valve\Steam.

#include <gtest/gtest.h>

#include "steam/steam.hpp"
#include "support/env.hpp"
#include "support/steam_sandbox.hpp"
#include "steam_files.hpp"

namespace tavrin::steam {
namespace {

// Steam's registry values in the key.
class LocateTest : public ::testing::Test {
 protected:
  // The initializers read box, which works because box is declared before steam and library. HOME
  // is the same folder that registry is given.
  LocateTest() : steam(box / "Steam"), library(box / "Library 2") { env.Set("HOME", core::Utf8FromPath(box / "home")); }

  // A Steam folder with "Steam.exe", its library list naming itself and a second library, and the
  // game in the second library.
  void installSteam() {
    box.Write("Steam/Steam.exe", "MZ");
    // The order matters: libraryFoldersVdf lists the game only in entries after the first, so
    // library has to come second.
    box.Write("Steam/steamapps/libraryfolders.vdf", libraryFoldersVdf({steam, library}));
    installGame(box, library);
  }

  // Declared first because registry, steam and library are built from it; members are destroyed in
  // reverse, so it also outlives them.
  Sandbox box;
  testing::ScopedEnv env;
  testing::SteamRegistry registry{box / "home"};
  fs::path steam;
  fs::path library;
};

TEST_F(LocateTest, FindsSteamAndTheGameInASecondLibrary) {
  // The expected paths below come from the native path, so the spelling with forward slashes must
  // lead to the same text.
  installSteam();
  // The registry writes paths with forward slashes; a missing SteamExe means Steam.exe in SteamPath.
  registry.Write({{"SteamPath", u8(steam.generic_u8string())}});
  auto found = Locate(892970);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->SteamDir, u8(steam));
  EXPECT_EQ(found->SteamExe, u8(steam / "Steam.exe"));
  EXPECT_EQ(found->GameDir, u8(library / "steamapps" / "common" / "Valheim"));
  // This build number and the time below are installGame's defaults, read back from the app
  // manifest; change them together.
  EXPECT_EQ(found->BuildID, "14637475");
  EXPECT_EQ(found->Updated, 1718000000);
}

// A user folder and a library named in Cyrillic, as on many of our players' machines.
TEST_F(LocateTest, CyrillicFoldersComeThroughWhole) {
  const fs::path ivan = box / "Users" / core::PathFromUtf8("Иван") / "Steam";
  const fs::path games = box / core::PathFromUtf8("Игры") / "SteamLibrary";
  box.Write(fs::relative(ivan, box.Root()) / "steam.exe", "MZ");
  box.Write(fs::relative(ivan, box.Root()) / "steamapps" / "libraryfolders.vdf", libraryFoldersVdf({ivan, games}));
  installGame(box, games);
  registry.Write({{"SteamPath", u8(ivan)}, {"SteamExe", u8(ivan / "steam.exe")}});
  auto found = Locate(892970);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->SteamDir, u8(ivan));
  EXPECT_EQ(found->SteamExe, u8(ivan / "steam.exe"));
  EXPECT_EQ(found->GameDir, u8(games / "steamapps" / "common" / "Valheim"));
  // The expected values above went through u8. This looks for the literal name, so a conversion
  // that garbled both sides alike would still be caught.
  EXPECT_NE(found->GameDir.find("Игры"), std::string::npos) << found->GameDir;
}

TEST_F(LocateTest, AnEmptySteamExeMeansSteamExeInTheSteamFolder) {
  installSteam();
  // An empty value has to act like a missing one, not like a path to a file with no name.
  registry.Write({{"SteamPath", u8(steam)}, {"SteamExe", ""}});
  auto found = Locate(892970);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->SteamExe, u8(steam / "Steam.exe"));
}

TEST_F(LocateTest, SteamExePointingNowhereFailsEvenWithSteamExeInTheFolder) {
  installSteam();
  // Nothing is written at this path. installSteam did put a Steam.exe in the Steam folder, so the
  // test shows that a set SteamExe is binding and has no fallback.
  const fs::path elsewhere = box / "Elsewhere" / "steam.exe";
  registry.Write({{"SteamPath", u8(steam)}, {"SteamExe", u8(elsewhere)}});
  auto found = Locate(892970);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Message(), "Steam.exe not found: " + u8(elsewhere));
}

TEST_F(LocateTest, RegistryFailures) {
  installSteam();
  // Steam and the game stay on disk, so the failure can come only from the registry.
  registry.Remove();
  auto noKey = Locate(892970);
  ASSERT_FALSE(noKey);
  EXPECT_EQ(noKey.error().Message(), "Steam is not installed (no HKCU\\Software\\Valve\\Steam key)");

  // Brings the key back with a SteamExe that exists but no SteamPath: the folder is not worked out
  // from the program's path.
  registry.Write({{"SteamExe", u8(steam / "Steam.exe")}});
  auto noPath = Locate(892970);
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error().Message(), "the registry has no Steam path (SteamPath)");
}

TEST_F(LocateTest, FindGameErrorsComeThroughUnchanged) {
  // installSteam is not used here, because it would write the library list whose absence is
  // tested.
  box.Write("Steam/Steam.exe", "MZ");
  registry.Write({{"SteamPath", u8(steam)}});
  auto found = Locate(892970);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Message(),
            "Steam found at " + u8(steam) + " but " + u8(steam / "steamapps" / "libraryfolders.vdf") + " is missing");
}

}  // namespace
}  // namespace tavrin::steam
