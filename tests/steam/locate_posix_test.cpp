// Locating Steam for Linux: its registry file often names no Steam folder, so the folders where Steam's
// installs put it are searched, and Steam is started as its install wants.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "steam/steam.hpp"
#include "support/env.hpp"
#include "support/steam_sandbox.hpp"
#include "steam_files.hpp"

namespace tavrin::steam {
namespace {

using ::testing::ElementsAreArray;

TEST(LocateLinuxTest, FindsSteamWithoutItsPathInTheRegistry) {
  struct Case {
    const char* name;
    const char* steamFolder;   // below home; "" for none
    bool steamScript;          // the folder holds steam.sh
    const char* onPath;        // programs in the PATH folder, blank-separated
    const char* registryPath;  // SteamPath in registry.vdf, below home; "" for none
    const char* wantExe;       // below the sandbox ("bin/..." on PATH) or below home; "" for an error
    std::vector<std::string> wantArgs;
    const char* wantError;
  };
  const Case cases[] = {
      {"the usual folder, started by its script", ".local/share/Steam", true, "", "", "home/.local/share/Steam/steam.sh", {}, ""},
      {"the steam command comes first", ".local/share/Steam", true, "steam", "", "bin/steam", {}, ""},
      {"the link folder", ".steam/steam", true, "", "", "home/.steam/steam/steam.sh", {}, ""},
      {"the root link folder", ".steam/root", true, "", "", "home/.steam/root/steam.sh", {}, ""},
      {"the Snap's folder", "snap/steam/common/.local/share/Steam", true, "", "", "home/snap/steam/common/.local/share/Steam/steam.sh", {}, ""},
      {"the Flatpak's folder, started by flatpak", ".var/app/com.valvesoftware.Steam/.local/share/Steam", true, "flatpak steam", "",
       "bin/flatpak", {"run", "com.valvesoftware.Steam"}, ""},
      {"a Flatpak without flatpak", ".var/app/com.valvesoftware.Steam/.local/share/Steam", true, "", "", "", {},
       "Steam is a Flatpak in "},
      {"a folder without steam.sh is no Steam", ".local/share/Steam", false, "", "", "", {}, "Steam is not installed (no steam.sh in "},
      {"the registry's folder", "Games/Steam", false, "steam", "Games/Steam", "bin/steam", {}, ""},
      {"the registry's folder without a way to start Steam", "Games/Steam", false, "", "Games/Steam", "", {},
       "steam not found on the PATH nor "},
      {"nothing", "", false, "steam", "", "", {}, "Steam is not installed (no steam.sh in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    testing::ScopedEnv env;
    const fs::path home = box / "home";
    env.Set("HOME", u8(home));
    env.Set("USERPROFILE", std::nullopt);
    env.Set("PATH", u8(box / "bin"));
    fs::create_directories(box / "bin");
    for (std::string_view rest = c.onPath; !rest.empty();) {
      const auto blank = rest.find(' ');
      box.Write(fs::path("bin") / std::string(rest.substr(0, blank)), "#!/bin/sh\n");
      fs::permissions(box / "bin" / std::string(rest.substr(0, blank)), fs::perms(0755));
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    testing::SteamRegistry registry(home);
    registry.Write(*c.registryPath ? std::vector<std::pair<std::string, std::string>>{{"SteamPath", u8(home / c.registryPath)}}
                                   : std::vector<std::pair<std::string, std::string>>{});
    fs::path steam;
    if (*c.steamFolder) {
      steam = home / c.steamFolder;
      box.Write(fs::relative(steam, box.Root()) / "steamapps" / "libraryfolders.vdf", libraryFoldersVdf({steam}));
      if (c.steamScript) box.Write(fs::relative(steam, box.Root()) / "steam.sh", "#!/bin/sh\n");
      installGame(box, steam);
    }

    auto found = Locate(892970);
    if (!*c.wantExe) {
      ASSERT_FALSE(found);
      EXPECT_THAT(found.error().Message(), ::testing::StartsWith(c.wantError));
      continue;
    }
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(found->SteamDir, u8(steam));
    EXPECT_EQ(found->SteamExe, u8(box / c.wantExe));
    EXPECT_THAT(found->SteamArgs, ElementsAreArray(c.wantArgs));
    EXPECT_EQ(found->GameDir, u8(steam / "steamapps" / "common" / "Valheim"));
  }
}

// The sandbox's Steam is laid out as Steam for Linux lays itself out: found without a registry path,
// with the game's native build.
TEST(LocateLinuxTest, TheSandboxSteamIsFoundAsARealOneWouldBe) {
  Sandbox box;
  testing::ScopedEnv env;
  env.Set("HOME", u8(box / "home"));
  env.Set("USERPROFILE", std::nullopt);
  env.Set("PATH", "/nonexistent");
  box.Write("stub", "#!/bin/sh\n");
  for (GameBuild build : {GameBuild::Native, GameBuild::Proton}) {
    SCOPED_TRACE(std::string(BuildName(build)));
    testing::SteamSandbox sandbox(box / "home", box / "stub", build);
    auto found = Locate(892970);
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(found->SteamExe, u8(sandbox.steamDir / "steam.sh"));
    EXPECT_EQ(found->GameDir, u8(sandbox.gameDir));
    EXPECT_EQ(found->Build, build);
    fs::remove_all(box / "home");
  }
}

}  // namespace
}  // namespace tavrin::steam
