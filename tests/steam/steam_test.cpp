/*
 * Checks how the Steam module finds the installed game, tells its builds apart, and reads the
 * logged-on account and the game's launch options. Tests that need files write a small Steam
 * folder into a Sandbox, call the function on it and compare the result or the error text; the
 * build and account number tests work on values in memory. In the tables that use files, each row
 * gets a new Sandbox, so nothing written for one row can decide another. ASSERT_ checks guard the
 * lines that unwrap a result, and a failed one leaves the whole test, so the rows after it do not
 * run.
 */
#include "steam/steam.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/path.hpp"
#include "support/env.hpp"
#include "support/sandbox.hpp"
#include "support/steam_sandbox.hpp"
#include "steam_files.hpp"

namespace tavrin::steam {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// ---- FindGame -------------------------------------------------------------------------------------

TEST(FindGameTest, Libraries) {
  struct Case {
    const char* name;
    // What the Steam folder (library 0) and a second library hold: "" nothing, "game" the game,
    // "half" an app manifest without the game's executable, "broken" an unreadable app manifest,
    // "nodir" an app manifest without "installdir".
    const char* inSteam;
    const char* inSecond;
    // Text written as it stands into the manifests that installGame makes; the "nodir" manifest
    // does not use it.
    const char* lastUpdated;
    const char* wantLibrary;  // "steam", "second", or "" for the not-installed error
    // 0 stands for text that is not a number, and also fills the not-installed rows, where it is
    // never compared.
    std::int64_t wantUpdated;
  };
  // An unusable LastUpdated must not hide the game: it is still found, with the time 0. The whole
  // text has to be one number that fits, so "17x" gives 0, and so does 99999999999999999999, which
  // is above the 64-bit maximum of 9223372036854775807. One sign is accepted ("+42" gives 42), two
  // are not.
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
    // Both folders are listed in each row, whatever they hold, so rows differ only in the
    // libraries' contents.
    box.Write("Steam/steamapps/libraryfolders.vdf", libraryFoldersVdf({steam, second}));
    // Makes "" mean a library that exists but is empty, rather than a missing folder.
    fs::create_directories(second / "steamapps");
    // The conversion to std::string makes the comparisons below compare text; between plain char
    // pointers they would compare addresses.
    for (auto [library, what] : {std::pair{steam, std::string(c.inSteam)}, std::pair{second, std::string(c.inSecond)}}) {
      // The sandbox is written to by paths relative to its root, while the library paths are
      // absolute.
      auto rel = fs::relative(library, box.Root());
      if (what == "game") installGame(box, library, "14637475", c.lastUpdated);
      if (what == "half") installGame(box, library, "14637475", c.lastUpdated, false);
      // The text ends after a key without a value and with its brace still open, so it cannot be
      // parsed.
      if (what == "broken") box.Write(rel / "steamapps/appmanifest_892970.acf", "\"AppState\"\n{\n\"installdir\"\n");
      if (what == "nodir") {
        box.Write(rel / "steamapps/appmanifest_892970.acf", appManifestAcf("", "1", "1"));
        // Bait for a search that takes a missing "installdir" as an empty name: joined to "common"
        // it would give "common" itself, and an executable would be found there.
        box.Write(rel / "steamapps/common/valheim.exe", "MZ");
      }
    }

    auto found = FindGame(u8(steam), 892970);
    if (std::string(c.wantLibrary).empty()) {
      ASSERT_FALSE(found);
      // A half-deleted install has to end in the same error as a game that is nowhere; the
      // manifest alone does not count.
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

// The three failures share one sandbox and run in a fixed order: the missing list comes first,
// because the later steps create that file. The game is installed in the Steam folder throughout,
// so each error comes from the list and not from an absent game.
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

  // The text stops right after the key "0". The parser's own message is expected here, with its
  // "vdf:" prefix and without the file's name.
  box.Write("Steam/steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n\t\"0\"\n");
  auto broken = FindGame(u8(steam), 892970);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "vdf: key without value");
}

// Entry "1" is a plain string here instead of an object with a "path". The game really is in that
// folder, so a search that followed plain values would find it and fail the test. The root key is
// also written "LibraryFolders": getting the not-installed error, and not "no root object", shows
// that its case does not matter.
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

// ---- Which build of the game ------------------------------------------------------------------------

vdf::Node parsed(const std::string& text) {
  std::istringstream in(text);
  // Unwraps the result without looking at an error, so callers must pass text that parses.
  return vdf::Parse(in).value();
}

// The rows fix the order in which evidence counts. A single executable decides alone, against both
// depot and mapping. With both or neither present, the installed depot or a platform override
// decides; only then does the compatibility tool mapped to this app count, and with nothing known
// the answer is Native. The row with the Linux depot and a Proton mapping shows that the depot
// outranks the mapping.
TEST(DetectBuildTest, Table) {
  const std::string windowsDepot = "\"AppState\" { \"InstalledDepots\" { \"892972\" { \"manifest\" \"1\" } } }";
  const std::string linuxDepot = "\"AppState\" { \"InstalledDepots\" { \"892971\" { \"manifest\" \"1\" } } }";
  const std::string overridden =
      "\"AppState\" { \"UserConfig\" { \"platform_override_dest\" \"linux\" \"platform_override_source\" \"windows\" } }";
  // Names neither depot nor override, so that in the rows using it only the mapping can decide.
  const std::string plain = "\"AppState\" { \"installdir\" \"Valheim\" }";
  // Builds a config that maps one tool to one app. The app is a parameter so that a row can map
  // another game, which must not affect this one.
  const auto mapping = [](const std::string& app, const std::string& tool) {
    return "\"InstallConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"CompatToolMapping\" { \"" + app +
           "\" { \"name\" \"" + tool + "\" \"config\" \"\" \"priority\" \"250\" } } } } } }";
  };
  struct Case {
    const char* name;
    bool nativeExe, windowsExe;
    std::string appState, config;  // "" for none
    GameBuild want;
  };
  const Case cases[] = {
      {"only the native executable", true, false, windowsDepot, mapping("892970", "proton_9"), GameBuild::Native},
      {"only the Windows executable", false, true, linuxDepot, "", GameBuild::Proton},
      {"both, the Windows depot installed", true, true, windowsDepot, "", GameBuild::Proton},
      {"both, the Linux depot installed, Proton mapped", true, true, linuxDepot, mapping("892970", "proton_9"), GameBuild::Native},
      {"both, a platform override from Windows", true, true, overridden, "", GameBuild::Proton},
      {"both, Proton mapped to the game", true, true, plain, mapping("892970", "proton_experimental"), GameBuild::Proton},
      {"both, Proton mapped to another game", true, true, plain, mapping("1966720", "proton_9"), GameBuild::Native},
      {"both, the Linux runtime mapped", true, true, plain, mapping("892970", "SteamLinuxRuntime_sniper"), GameBuild::Native},
      {"both, a mapping without a tool", true, true, plain, mapping("892970", ""), GameBuild::Native},
      {"neither, nothing known", false, false, "", "", GameBuild::Native},
      {"neither, the Windows depot installed", false, false, windowsDepot, "", GameBuild::Proton},
  };
  for (const auto& c : cases) {
    // These optionals own the parsed trees while DetectBuild gets plain pointers, so they have to
    // outlive the call.
    const std::optional<vdf::Node> state = c.appState.empty() ? std::nullopt : std::optional(parsed(c.appState));
    const std::optional<vdf::Node> config = c.config.empty() ? std::nullopt : std::optional(parsed(c.config));
    // The two arguments start at different levels: the app state is passed as its "AppState"
    // object, the config as the whole parsed tree. A null pointer stands for a file that is not
    // there.
    EXPECT_EQ(DetectBuild(c.nativeExe, c.windowsExe, state ? state->Child("AppState") : nullptr, config ? &*config : nullptr, 892970),
              c.want)
        << c.name;
  }
}

// The round trip fails for a build whose name BuildNamed does not know, since nullopt equals no
// build. "auto" must stay a non-name, so callers can tell it from a real build.
TEST(BuildNameTest, NamesGoBothWays) {
  for (GameBuild b : {GameBuild::Windows, GameBuild::Native, GameBuild::Proton}) EXPECT_EQ(BuildNamed(BuildName(b)), b);
  EXPECT_EQ(BuildNamed("auto"), std::nullopt);
  EXPECT_EQ(BuildNamed(""), std::nullopt);
}

// ---- The Steam account and the game's launch options ----------------------------------------------

constexpr const char* kFirst = "76561198000000001";
constexpr const char* kSecond = "76561198000000002";

TEST(SteamIDTest, Table) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no loginusers.vdf
    const char* want;
  };
  // The table keeps only c_str() pointers, so these strings need names and must live as long as
  // the rows.
  const std::string marked = testing::LoginUsersVdf({{kFirst, "0"}, {kSecond, "1"}, {"76561198000000003", "0"}});
  const std::string unmarked = testing::LoginUsersVdf({{kFirst, "0"}, {kSecond, ""}});
  const std::string single = testing::LoginUsersVdf({{kSecond, ""}});
  // Two users are needed here: with just one, the rule that a sole user is taken without a mark
  // would hide whether "01" was accepted.
  const std::string notExactlyOne = testing::LoginUsersVdf({{kFirst, "01"}, {kSecond, "true"}});
  // The second user is again one of two, so it is the lower-case mark that selects it, not its
  // being alone.
  const std::string otherCase = "\"Users\" { \"" + std::string(kSecond) + "\" { \"mostrecent\" \"1\" } \"" + kFirst + "\" { } }";
  const Case cases[] = {
      {"the user marked most recent", marked.c_str(), kSecond},
      {"several users, none marked", unmarked.c_str(), ""},
      {"one user without the mark", single.c_str(), kSecond},
      {"the mark must be exactly 1", notExactlyOne.c_str(), ""},
      {"keys in another case", otherCase.c_str(), kSecond},
      {"no users object", "\"accounts\" { }", ""},
      {"unreadable file", "\"users\" { \"1\"", ""},
      {"no file", nullptr, ""},
  };
  for (const auto& c : cases) {
    Sandbox box;
    if (c.file) box.Write("Steam/config/loginusers.vdf", c.file);
    EXPECT_EQ(SteamID(box / "Steam"), c.want) << c.name;
  }
}

TEST(AccountIDTest, TheLow32BitsOfAnIndividualAccount) {
  // An ID less 76561197960265728, the first individual account: 76561198000000002 -
  // 76561197960265728 = 39734274.
  EXPECT_EQ(AccountID(kSecond), 39734274u);
  EXPECT_EQ(AccountID("76561197960265728"), 0u);
  // The first ID lies one below that range and must be refused, although its low 32 bits alone
  // would make a valid number. The others are too small, not purely digits, or too large for 64
  // bits.
  for (const char* id : {"76561197960265727", "5", "", "abc", "+76561198000000002", "76561198000000002x", "99999999999999999999"})
    EXPECT_EQ(AccountID(id), std::nullopt) << id;
}

// Ties the account lookup to the options: loginusers.vdf picks the user, whose account number
// names the folder below "userdata" that is read. Options must come back unchanged, inner quotes
// included.
TEST(ReadLaunchOptionsTest, Table) {
  struct Case {
    const char* name;
    std::vector<testing::SteamUser> users;
    const char* forFirst;   // the first account's local config: its launch options; nullptr: no file
    const char* forSecond;  // the second account's
    std::string want;       // "!" followed by the start of the error
  };
  const Case cases[] = {
      {"none set", {{kSecond, "1"}}, nullptr, "", ""},
      {"the wrapper and other tools", {{kSecond, "1"}}, nullptr, "gamemoderun \"/data/tavrin wrapper.sh\" %command% -console",
       "gamemoderun \"/data/tavrin wrapper.sh\" %command% -console"},
      {"the spelt-out override", {{kSecond, "1"}}, nullptr, "WINEDLLOVERRIDES=\"winhttp=native,builtin\" %command%",
       "WINEDLLOVERRIDES=\"winhttp=native,builtin\" %command%"},
      {"the most recent of several accounts", {{kFirst, "0"}, {kSecond, "1"}}, "mangohud %command%", "%command% -windowed",
       "%command% -windowed"},
      {"the most recent is the first", {{kFirst, "1"}, {kSecond, "0"}}, "mangohud %command%", "%command% -windowed",
       "mangohud %command%"},
      {"no account logged on", {{kFirst, "0"}, {kSecond, "0"}}, "x", "y", "!no Steam account has logged on in "},
      {"the account has no local config", {{kFirst, "1"}, {kSecond, "0"}}, nullptr, "y", "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.Write("Steam/config/loginusers.vdf", testing::LoginUsersVdf(c.users));
    for (auto [id, options] : {std::pair{kFirst, c.forFirst}, std::pair{kSecond, c.forSecond}}) {
      // An empty string still writes a file, a null pointer writes none. That separates "no
      // options set", a success with an empty result, from an account without a config, which is
      // an error.
      if (options) box.Write("Steam/userdata/" + std::to_string(*AccountID(id)) + "/config/localconfig.vdf", testing::LocalConfigVdf(options));
    }
    auto options = LaunchOptions(u8(box / "Steam"), 892970);
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(options);
      // Only the start is compared, as the message goes on after it. A want of "!" alone leaves an
      // empty prefix, which accepts any error text.
      EXPECT_THAT(options.error().Message(), ::testing::StartsWith(c.want.substr(1)));
      continue;
    }
    ASSERT_TRUE(options) << options.error().Message();
    EXPECT_EQ(*options, c.want);
  }
}

}  // namespace
}  // namespace tavrin::steam
