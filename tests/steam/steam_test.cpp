#include "steam/steam.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/path.hpp"
#include "support/env.hpp"
#include "support/sandbox.hpp"
#include "support/steam_sandbox.hpp"

namespace tavrin::steam {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

std::string u8(const fs::path& path) { return core::Utf8FromPath(path); }

// ---- Steam files as Steam writes them ----------------------------------------------------------

// A VDF quoted string.
std::string vdfQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// libraryfolders.vdf in its current format: one object per library with "path" and an "apps" block.
std::string libraryFoldersVdf(const std::vector<fs::path>& libraries) {
  std::string out = "\"libraryfolders\"\n{\n";
  int index = 0;
  for (const auto& library : libraries) {
    out += "\t\"" + std::to_string(index) + "\"\n\t{\n";
    out += "\t\t\"path\"\t\t" + vdfQuote(u8(library)) + "\n";
    out += "\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"" + std::to_string(8046272745591417136 - index) + "\"\n";
    out += "\t\t\"totalsize\"\t\t\"" + std::to_string(index == 0 ? 0 : 512110190592) + "\"\n";
    out += "\t\t\"update_clean_bytes_tally\"\t\t\"0\"\n\t\t\"time_last_update_verified\"\t\t\"1718000000\"\n";
    out += "\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"390250296\"\n";
    if (index > 0) out += "\t\t\t\"892970\"\t\t\"1385302400\"\n";
    out += "\t\t}\n\t}\n";
    ++index;
  }
  return out + "}\n";
}

std::string appManifestAcf(const std::string& installDir, const std::string& buildID,
                                  const std::string& lastUpdated) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"892970\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"Valheim\"\n"
         "\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t" + vdfQuote(installDir) + "\n"
         "\t\"LastUpdated\"\t\t" + vdfQuote(lastUpdated) + "\n\t\"SizeOnDisk\"\t\t\"1385302400\"\n"
         "\t\"StagingSize\"\t\t\"0\"\n\t\"buildid\"\t\t" + vdfQuote(buildID) + "\n"
         "\t\"LastOwner\"\t\t\"76561198000000002\"\n\t\"UpdateResult\"\t\t\"0\"\n\t\"BytesToDownload\"\t\t\"0\"\n"
         "\t\"AutoUpdateBehavior\"\t\t\"0\"\n\t\"AllowOtherDownloadsWhileRunning\"\t\t\"0\"\n"
         "\t\"ScheduledAutoUpdate\"\t\t\"0\"\n\t\"InstalledDepots\"\n\t{\n\t\t\"892971\"\n\t\t{\n"
         "\t\t\t\"manifest\"\t\t\"4547617335931588880\"\n\t\t\t\"size\"\t\t\"1385302400\"\n\t\t}\n\t}\n"
         "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n"
         "\t\"MountedConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n}\n";
}

// Installs the game into a library: its app manifest and, unless half-deleted, its folder with
// "valheim.exe".
void installGame(const Sandbox& box, const fs::path& library, const std::string& buildID = "14637475",
                        const std::string& lastUpdated = "1718000000", bool withExe = true) {
  auto rel = fs::relative(library, box.Root());
  box.Write(rel / "steamapps" / "appmanifest_892970.acf", appManifestAcf("Valheim", buildID, lastUpdated));
  fs::create_directories(library / "steamapps" / "common" / "Valheim");
  if (withExe) box.Write(rel / "steamapps" / "common" / "Valheim" / "valheim.exe", "MZ");
}

// ---- Locate ---------------------------------------------------------------------------------------

// Steam's registry values as the system keeps them (on Linux in the sandboxed home's ~/.steam).
class LocateTest : public ::testing::Test {
 protected:
  LocateTest() : steam(box / "Steam"), library(box / "Library 2") { env.Set("HOME", core::Utf8FromPath(box / "home")); }

  // A Steam folder with "Steam.exe", its library list naming itself and a second library, and the
  // game in the second library.
  void installSteam() {
    box.Write("Steam/Steam.exe", "MZ");
    box.Write("Steam/steamapps/libraryfolders.vdf", libraryFoldersVdf({steam, library}));
    installGame(box, library);
  }

  Sandbox box;
  testing::ScopedEnv env;
  testing::SteamRegistry registry{box / "home"};
  fs::path steam;
  fs::path library;
};

TEST_F(LocateTest, FindsSteamAndTheGameInASecondLibrary) {
  installSteam();
  // The registry writes paths with forward slashes; a missing SteamExe means Steam.exe in SteamPath.
  registry.Write({{"SteamPath", u8(steam.generic_u8string())}});
  auto found = Locate(892970);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->SteamDir, u8(steam));
  EXPECT_EQ(found->SteamExe, u8(steam / "Steam.exe"));
  EXPECT_EQ(found->GameDir, u8(library / "steamapps" / "common" / "Valheim"));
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
  EXPECT_NE(found->GameDir.find("Игры"), std::string::npos) << found->GameDir;
}

TEST_F(LocateTest, AnEmptySteamExeMeansSteamExeInTheSteamFolder) {
  installSteam();
  registry.Write({{"SteamPath", u8(steam)}, {"SteamExe", ""}});
  auto found = Locate(892970);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->SteamExe, u8(steam / "Steam.exe"));
}

TEST_F(LocateTest, SteamExePointingNowhereFailsEvenWithSteamExeInTheFolder) {
  installSteam();
  const fs::path elsewhere = box / "Elsewhere" / "steam.exe";
  registry.Write({{"SteamPath", u8(steam)}, {"SteamExe", u8(elsewhere)}});
  auto found = Locate(892970);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Message(), "Steam.exe not found: " + u8(elsewhere));
}

TEST_F(LocateTest, RegistryFailures) {
  installSteam();
  registry.Remove();
  auto noKey = Locate(892970);
  ASSERT_FALSE(noKey);
  EXPECT_EQ(noKey.error().Message(), "Steam is not installed (no HKCU\\Software\\Valve\\Steam key)");

  registry.Write({{"SteamExe", u8(steam / "Steam.exe")}});
  auto noPath = Locate(892970);
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error().Message(), "the registry has no Steam path (SteamPath)");
}

TEST_F(LocateTest, FindGameErrorsComeThroughUnchanged) {
  box.Write("Steam/Steam.exe", "MZ");
  registry.Write({{"SteamPath", u8(steam)}});
  auto found = Locate(892970);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Message(),
            "Steam found at " + u8(steam) + " but " + u8(steam / "steamapps" / "libraryfolders.vdf") + " is missing");
}

// ---- FindGame -------------------------------------------------------------------------------------

TEST(FindGameTest, Libraries) {
  struct Case {
    const char* name;
    // What the Steam folder (library 0) and a second library hold: "" nothing, "game" the game,
    // "half" an app manifest without the game's executable, "broken" an unreadable app manifest,
    // "nodir" an app manifest without "installdir".
    const char* inSteam;
    const char* inSecond;
    const char* lastUpdated;
    const char* wantLibrary;  // "steam", "second", or "" for the not-installed error
    std::int64_t wantUpdated;
  };
  const Case cases[] = {
      {"game in the Steam folder", "game", "", "1718000000", "steam", 1718000000},
      {"game in a second library", "", "game", "1718000000", "second", 1718000000},
      {"the Steam folder comes first", "game", "game", "1718000000", "steam", 1718000000},
      {"half-deleted install skipped", "half", "game", "1718000000", "second", 1718000000},
      {"half-deleted install only", "half", "", "1718000000", "", 0},
      {"broken manifest skipped", "broken", "game", "1718000000", "second", 1718000000},
      {"manifest without installdir skipped", "nodir", "game", "1718000000", "second", 1718000000},
      {"LastUpdated not a number", "game", "", "soon", "steam", 0},
      {"LastUpdated with trailing text", "game", "", "17x", "steam", 0},
      {"LastUpdated too large", "game", "", "99999999999999999999", "steam", 0},
      {"LastUpdated with a sign", "game", "", "+42", "steam", 42},
      {"LastUpdated negative", "game", "", "-42", "steam", -42},
      {"LastUpdated with two signs", "game", "", "+-42", "steam", 0},
      {"LastUpdated empty", "game", "", "", "steam", 0},
      {"nowhere", "", "", "1718000000", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path steam = box / "Steam", second = box / "SteamLibrary";
    box.Write("Steam/steamapps/libraryfolders.vdf", libraryFoldersVdf({steam, second}));
    fs::create_directories(second / "steamapps");
    for (auto [library, what] : {std::pair{steam, std::string(c.inSteam)}, std::pair{second, std::string(c.inSecond)}}) {
      auto rel = fs::relative(library, box.Root());
      if (what == "game") installGame(box, library, "14637475", c.lastUpdated);
      if (what == "half") installGame(box, library, "14637475", c.lastUpdated, false);
      if (what == "broken") box.Write(rel / "steamapps/appmanifest_892970.acf", "\"AppState\"\n{\n\"installdir\"\n");
      if (what == "nodir") {
        box.Write(rel / "steamapps/appmanifest_892970.acf", appManifestAcf("", "1", "1"));
        box.Write(rel / "steamapps/common/valheim.exe", "MZ");
      }
    }

    auto found = FindGame(u8(steam), 892970);
    if (std::string(c.wantLibrary).empty()) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().Message(), "Valheim (app 892970) is not installed in any Steam library");
      continue;
    }
    ASSERT_TRUE(found) << found.error().Message();
    const fs::path library = std::string(c.wantLibrary) == "steam" ? steam : second;
    EXPECT_EQ(found->SteamDir, u8(steam));
    EXPECT_EQ(found->GameDir, u8(library / "steamapps" / "common" / "Valheim"));
    EXPECT_EQ(found->BuildID, "14637475");
    EXPECT_EQ(found->Updated, c.wantUpdated);
    EXPECT_EQ(found->SteamExe, "");
  }
}

TEST(FindGameTest, LibraryListFailures) {
  Sandbox box;
  const fs::path steam = box / "Steam";
  installGame(box, steam);
  const fs::path list = steam / "steamapps" / "libraryfolders.vdf";

  auto missing = FindGame(u8(steam), 892970);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "Steam found at " + u8(steam) + " but " + u8(list) + " is missing");

  // Without the "libraryfolders" object the search fails, even with the game in the Steam folder.
  box.Write("Steam/steamapps/libraryfolders.vdf", "\"libraries\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t" + vdfQuote(u8(steam)) + "\n\t}\n}\n");
  auto noRoot = FindGame(u8(steam), 892970);
  ASSERT_FALSE(noRoot);
  EXPECT_EQ(noRoot.error().Message(), "libraryfolders.vdf: no root object");

  box.Write("Steam/steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n\t\"0\"\n");
  auto broken = FindGame(u8(steam), 892970);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "vdf: key without value");
}

TEST(FindGameTest, LibrariesGivenAsPlainValuesAreNotSearched) {
  Sandbox box;
  const fs::path steam = box / "Steam", old = box / "OldLibrary";
  box.Write("Steam/steamapps/libraryfolders.vdf",
            "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1718000000\"\n\t\"1\"\t\t" + vdfQuote(u8(old)) + "\n}\n");
  installGame(box, old);
  auto found = FindGame(u8(steam), 892970);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Message(), "Valheim (app 892970) is not installed in any Steam library");
}

}  // namespace
}  // namespace tavrin::steam
