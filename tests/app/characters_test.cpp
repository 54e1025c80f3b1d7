/*
 * Exercises how an account's game characters are found and copied into the launcher's own folder,
 * from small helpers up to the whole run. A Steam ID leads to a folder in Steam's userdata and to
 * a hash that looks up names in a JSON document on the site. Those names become lower-case .fch
 * files in a "tavrin" folder, and the ones without a source go to missing.txt. The fixtures build
 * on each other: SiteTest runs a real local HTTP server, and MigrationTest adds a fake Steam and
 * game folder to it. A test calls serve() before it uses url() or run().
 */
#include "app/characters.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/path.hpp"
#include "support/env.hpp"
#include "support/http_server.hpp"
#include "support/sandbox.hpp"
#include "support/steam_sandbox.hpp"
#include "support/system.hpp"

namespace tavrin::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Sandbox;

// In MigrationTest both IDs stand in the login list, and only the second carries the "1" flag. Its
// hash, not the first one's, is what the served documents contain, so picking the wrong account
// would show up as missing names.
constexpr const char* kFirst = "76561198000000001";
constexpr const char* kSecond = "76561198000000002";
// SHA-256 of "76561198000000002".
constexpr const char* kSecondKey = "7bd3b5dc7d35698eac47650d2089528c5619c5660294d31c7c0c9e2d60fe2190";

// The userdata folder is the 64-bit ID minus 76561197960265728: 76561198000000002 gives 39734274.
TEST(CloudCharactersDirTest, LiesBelowTheAccountID) {
  const fs::path steam = "/steam";
  EXPECT_EQ(cloudCharactersDir(steam, kSecond, 892970),
            core::Utf8FromPath(steam / "userdata" / "39734274" / "892970" / "remote" / "characters"));
  // The base itself is the lowest ID accepted and maps to folder 0; one less would go below zero
  // and is refused in the loop below.
  EXPECT_EQ(cloudCharactersDir(steam, "76561197960265728", 892970),
            core::Utf8FromPath(steam / "userdata" / "0" / "892970" / "remote" / "characters"));
  // Text that is not a whole decimal ID in range gives an empty path instead of a wrong folder:
  // one below the base, too small, empty, letters, a leading sign, a trailing letter, and a number
  // too large for 64 bits.
  for (const char* id : {"76561197960265727", "5", "", "abc", "+76561198000000002", "76561198000000002x",
                         "99999999999999999999"}) {
    EXPECT_EQ(cloudCharactersDir(steam, id, 892970), "") << id;
  }
}

TEST(CharactersURLTest, BesideTheManifest) {
  EXPECT_EQ(charactersURL("https://tavrin.plus/modpack/manifest.json"), "https://tavrin.plus/modpack/characters.json");
  EXPECT_EQ(charactersURL("https://tavrin.plus/modpack-stand/manifest.json"),
            "https://tavrin.plus/modpack-stand/characters.json");
  // With no file name after the last slash, characters.json is simply appended, so a bare folder
  // URL works as well.
  EXPECT_EQ(charactersURL("https://tavrin.plus/modpack/"), "https://tavrin.plus/modpack/characters.json");
}

TEST(AccountKeyTest, IsTheSha256OfTheSteamIDText) { EXPECT_EQ(accountKey(kSecond), kSecondKey); }

// The site's characters document on a real HTTP server; it counts the requests it answers.
class SiteTest : public ::testing::Test {
 protected:
  // Registers the route before starting the server, so a request cannot arrive ahead of its
  // handler. Status and body are captured by value because the handler outlives this call.
  void serve(int status, std::string body) {
    server.Raw().Get("/modpack/characters.json", [this, status, body](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = status;
      res.set_content(body, "application/json");
    });
    server.Start();
  }
  std::string url() const { return server.URL("/modpack/characters.json"); }

  testing::HttpServer server;
  // Atomic because the handler increments it on the server's side while the test reads it from its
  // own thread.
  std::atomic<int> requests{0};
  core::HttpClient http;
  core::Context ctx = core::Context::Background();
};

TEST_F(SiteTest, GivesTheAccountsNames) {
  serve(200, std::string(R"({"generated": 1718000000, "accounts": {")") + kSecondKey +
                 R"(": ["Bjorn", "Astrid"], "00ff": ["Other"]}})");
  auto names = serverCharacters(ctx, http, url(), kSecond);
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_THAT(*names, ElementsAre("Bjorn", "Astrid"));
  // An account that the document does not list is a success with no names, not an error. Callers
  // can therefore tell "no characters" from a failed lookup.
  auto none = serverCharacters(ctx, http, url(), kFirst);
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  // Two lookups, two requests: the document is fetched again for each call, even when the account
  // turns out to be absent.
  EXPECT_EQ(requests, 2);
}

// The server is up and would answer, so a count of zero shows that the empty ID is settled before
// any network access.
TEST_F(SiteTest, NoSteamIDMeansNoRequest) {
  serve(200, "{}");
  auto names = serverCharacters(ctx, http, url(), "");
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, IsEmpty());
  EXPECT_EQ(requests, 0);
}

TEST_F(SiteTest, BadAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // after the document's URL when it starts with ":"; empty: any error
  };
  // The statuses are checked before the body: the 500 case carries valid JSON and still fails. The
  // other cases are cut-off JSON, a list where the accounts object belongs, a string where a list
  // of names belongs, and a document whose padding alone fills the read limit, so the cut falls
  // inside the "pad" string.
  const Case cases[] = {
      {404, "gone", ": HTTP 404 Not Found"},
      {500, "{}", ": HTTP 500 Internal Server Error"},
      {200, "{\"accounts\": ", ""},
      {200, "{\"accounts\": []}", "json: cannot unmarshal array into field \"accounts\" of type object"},
      {200, std::string("{\"accounts\": {\"") + kSecondKey + "\": \"Bjorn\"}}", ""},
      // Only the first MiB is read, so a longer document does not decode.
      {200, std::string("{\"pad\": \"") + std::string(kCharactersDocLimit, 'x') + "\", \"accounts\": {}}", ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own server, since the fixture's serve() would register the same path
    // again on one that is already running. The handler may hold c by reference because the server
    // is destroyed at the end of the iteration, before c.
    testing::HttpServer one;
    one.Raw().Get("/modpack/characters.json", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    one.Start();
    const std::string doc = one.URL("/modpack/characters.json");
    auto names = serverCharacters(ctx, http, doc, kSecond);
    ASSERT_FALSE(names) << c.status << " " << c.body.substr(0, 40);
    if (c.want.starts_with(":")) {
      EXPECT_EQ(names.error().Message(), doc + c.want);
    } else if (!c.want.empty()) {
      EXPECT_EQ(names.error().Message(), c.want);
    }
  }
}

// ---- Copying ---------------------------------------------------------------------------------------

class CopyTest : public ::testing::Test {
 protected:
  // The initialisers depend on the declaration order below: box has to exist before the paths
  // built from it, and chars before own.
  CopyTest() : chars(box / "characters_local"), own(chars / "tavrin"), cloud(box / "cloud") {}

  Sandbox box;
  fs::path chars;
  fs::path own;
  fs::path cloud;
};

// Bjorn is in both places and the local file wins; ASTRID is only in the cloud and is taken from
// there. Both names are lowered for the file, so "ASTRID" becomes astrid.fch, and the listing
// returns names without the extension.
TEST_F(CopyTest, CopiesUnderTheLowerCaseNameFromTheGameFolderFirstThenTheCloud) {
  box.Write("characters_local/bjorn.fch", "local bjorn");
  box.Write("cloud/bjorn.fch", "cloud bjorn");
  box.Write("cloud/astrid.fch", "cloud astrid");
  auto missing = migrateCharacters(chars, core::Utf8FromPath(cloud), {"Bjorn", "ASTRID"});
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_THAT(*missing, IsEmpty());
  EXPECT_EQ(Sandbox::Read(own / "bjorn.fch"), "local bjorn");
  EXPECT_EQ(Sandbox::Read(own / "astrid.fch"), "cloud astrid");
  EXPECT_THAT(listCharacters(own), ElementsAre("astrid", "bjorn"));
  // The permission bits are compared only where the platform has them.
  if (testing::kModeBits) {
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms(0755));
  }
}

// The launcher's copy may hold progress made since it was taken, so a repeated migration must not
// overwrite it, even if the game's own file differs.
TEST_F(CopyTest, AnExistingCopyIsNeverReplaced) {
  box.Write("characters_local/tavrin/bjorn.fch", "old copy");
  box.Write("characters_local/bjorn.fch", "newer game copy");
  auto missing = migrateCharacters(chars, "", {"Bjorn"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(Sandbox::Read(own / "bjorn.fch"), "old copy");
}

TEST_F(CopyTest, MissingListIsWrittenSortedAndRemovedWhenNothingIsMissing) {
  box.Write("cloud/bjorn.fch", "b");
  // An empty cloud path means that no cloud folder is searched, so the bjorn.fch written above is
  // not found. The names go in unsorted to show that the result is sorted, and they keep their
  // original capitals in the list.
  auto missing = migrateCharacters(chars, "", {"Zed", "Bjorn", "Astrid"});
  ASSERT_TRUE(missing);
  EXPECT_THAT(*missing, ElementsAre("Astrid", "Bjorn", "Zed"));  // without a cloud folder, bjorn is nowhere
  EXPECT_EQ(Sandbox::Read(own / "missing.txt"), "Astrid\nBjorn\nZed\n");
  if (testing::kModeBits) {
    EXPECT_EQ(fs::status(own / "missing.txt").permissions() & fs::perms::all, fs::perms(0644));
  }

  box.Write("characters_local/zed.fch", "z");
  box.Write("characters_local/astrid.fch", "a");
  // Now every name has a source, two local and one in the cloud, so the list from the first call
  // is out of date and has to disappear instead of staying behind as an empty file.
  missing = migrateCharacters(chars, core::Utf8FromPath(cloud), {"Zed", "Bjorn", "Astrid"});
  ASSERT_TRUE(missing);
  EXPECT_THAT(*missing, IsEmpty());
  EXPECT_FALSE(fs::exists(own / "missing.txt"));
  // Nothing missing and no list: still fine.
  EXPECT_TRUE(migrateCharacters(chars, "", {}));
}

// Names come from a document on the network and end up in file paths, so separators, drive
// prefixes, control characters and double dots are refused. A refused name is reported as missing,
// not as an error, and the rest of the list is still handled.
TEST_F(CopyTest, NamesThatCouldNameAPathAreRefused) {
  // Files that a climbing name would reach: in the folder above and in a sibling folder.
  box.Write("evil.fch", "outside");
  box.Write("other/x.fch", "sibling");
  box.Write("characters_local/a.fch", "plain");
  // Files that names with two dots in a row would name if they were looked up.
  box.Write("characters_local/...fch", "dots");
  box.Write("characters_local/bj..orn.fch", "dots");
  // The explicit length 3 keeps the NUL inside the last name; built from the bare literal, the
  // string would end after "a". "Bj..orn" has a matching file above, so finding it in the missing
  // list proves it was refused and not merely absent.
  const std::vector<std::string> refused = {"../evil", "..", "Bj..orn", "../other/x", "a/../a", "..\\evil", "C:evil",
                                            "\\\\server\\share\\x", "/tmp/x", "a\nb", std::string("a\0b", 3)};
  auto names = refused;
  // The one acceptable name, a control: it must still be copied, as a.fch, among all the refused
  // ones.
  names.push_back("A");
  auto missing = migrateCharacters(chars, "", names);
  ASSERT_TRUE(missing);
  auto sorted = refused;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(*missing, sorted);
  EXPECT_THAT(listCharacters(own), ElementsAre("a"));
  // Looks at the raw folder because listCharacters() shows only .fch files and would hide anything
  // else that was created.
  for (const auto& entry : fs::directory_iterator(own)) {
    EXPECT_TRUE(entry.path().filename() == "a.fch" || entry.path().filename() == "missing.txt") << entry.path();
  }
}

// A read error differs from a missing file: the call fails, Astrid's finished copy stays, and Zed
// is not copied. The old missing.txt is kept as it was, since an interrupted run does not know the
// full list.
TEST_F(CopyTest, AFailedCopyStopsAndLeavesNoPartialFile) {
  box.Write("characters_local/astrid.fch", "a");
  fs::create_directories(chars / "bjorn.fch");  // a folder where the file should be: reading it fails
  box.Write("characters_local/zed.fch", "z");
  box.Write("characters_local/tavrin/missing.txt", "Old\n");
  auto missing = migrateCharacters(chars, "", {"Astrid", "Bjorn", "Zed", "Nobody"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(listCharacters(own), ElementsAre("astrid"));
  // Compares every file name, so a leftover temporary file would be noticed too. The order is left
  // open because directory iteration does not promise one.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(own)) files.push_back(entry.path().filename());
  EXPECT_THAT(files, ::testing::UnorderedElementsAre("astrid.fch", "missing.txt"));
  EXPECT_EQ(Sandbox::Read(own / "missing.txt"), "Old\n");
}

TEST(CopyFileTest, ReplacesTheDestinationOrLeavesItAlone) {
  Sandbox box;
  auto from = box.Write("from.fch", "new bytes");
  // The old content is longer on purpose: if it were overwritten in place without truncation, its
  // tail would remain after the new bytes.
  auto to = box.Write("to.fch", "old bytes, longer than the new ones");
  ASSERT_TRUE(copyFile(from, to));
  EXPECT_EQ(Sandbox::Read(to), "new bytes");

  fs::create_directories(box / "folder.fch");
  EXPECT_FALSE(copyFile(box / "folder.fch", to));
  EXPECT_EQ(Sandbox::Read(to), "new bytes");
  // The error kind matters here: an absent source is reported as NotFound, and no empty
  // destination is left behind.
  auto missing = copyFile(box / "absent.fch", box / "fresh.fch");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(core::ErrorKind::NotFound));
  EXPECT_FALSE(fs::exists(box / "fresh.fch"));
}

// ---- Listing and the chosen character ----------------------------------------------------------

TEST(ListCharactersTest, KeepsFilesEndingInLowerCaseFch) {
  Sandbox box;
  // Only zed and Astrid qualify. The others have an upper-case extension, something after "fch",
  // another extension, or no name in front of it.
  for (const char* file : {"zed.fch", "Astrid.fch", "UPPER.FCH", "bjorn.fch.old", "bjorn.fchx", "notes.txt", ".fch"}) {
    box.Write(fs::path("tavrin") / file, "x");
  }
  // A folder with a fitting name is not a character, and a folder that does not exist gives an
  // empty list instead of an error.
  fs::create_directories(box / "tavrin" / "folder.fch");
  EXPECT_THAT(listCharacters(box / "tavrin"), ElementsAre("Astrid", "zed"));
  EXPECT_THAT(listCharacters(box / "absent"), IsEmpty());
}

TEST(HasCharacterTest, LooksOnlyForPlainNamesAsGiven) {
  Sandbox box;
  const std::string save = core::Utf8FromPath(box / "save");
  box.Write("save/characters_local/tavrin/bjorn.fch", "x");
  // This file and the one in "sub" really exist, so "../evil" and "sub/x" would be found if names
  // were joined to the folder unchecked.
  box.Write("save/characters_local/evil.fch", "x");
  box.Write("save/characters_local/tavrin/sub/x.fch", "x");
  EXPECT_TRUE(hasCharacter(save, box / "game", "bjorn"));
  // Unlike the migration, the lookup does not lower the name, so "Bjorn" matches bjorn.fch only on
  // a file system that ignores case.
  EXPECT_EQ(hasCharacter(save, box / "game", "Bjorn"), !testing::kCaseSensitiveNames) << "as the file system compares names";
  EXPECT_FALSE(hasCharacter(save, box / "game", "astrid"));
  for (const char* name : {"", "../evil", "..", "sub/x", "sub\\x", "C:bjorn", "bj..orn"}) {
    EXPECT_FALSE(hasCharacter(save, box / "game", name)) << name;
  }
  EXPECT_THAT(Characters(save, box / "game"), ElementsAre("bjorn"));
}

// A non-empty save folder takes precedence over the game's data folder; characters_local is added
// to either.
TEST(CharactersDirTest, SaveFolderOrTheGamesDataFolder) {
  EXPECT_EQ(charactersDir("", "/game/data"), fs::path("/game/data/characters_local"));
  EXPECT_EQ(charactersDir("/data/save", "/game/data"), fs::path("/data/save/characters_local"));
}

// ---- The whole migration ---------------------------------------------------------------------------

struct JournalLine {
  std::string key;
  // The format stays unexpanded, with its arguments apart, so tests can check the wording and the
  // values separately.
  std::string format;
  std::vector<std::string> args;
};

class MigrationTest : public SiteTest {
 protected:
  MigrationTest() {
    // Written in the constructor so that each test starts with kSecond flagged; a test that needs
    // another state overwrites the file before run().
    box.Write("Steam/config/loginusers.vdf", testing::LoginUsersVdf({{kFirst, "0"}, {kSecond, "1"}}));
  }

  // Only the manifest's address is passed; the characters document is found beside it, at the path
  // that serve() answers. An empty saveDir selects the game's data folder and allows the cloud
  // search.
  void run(const std::string& saveDir = "") {
    const CharacterSources sources{.steamDir = box / "Steam",
                                   .manifestURL = server.URL("/modpack/manifest.json"),
                                   .saveDir = saveDir,
                                   .gameData = box / "profile/AppData/LocalLow/IronGate/Valheim",
                                   .appID = 892970};
    migrateAccountCharacters(ctx, http, sources, [this](std::string key, std::string format, std::vector<std::string> args) {
      journal.push_back({std::move(key), std::move(format), std::move(args)});
    });
  }

  fs::path gameChars() const { return box / "profile/AppData/LocalLow/IronGate/Valheim/characters_local"; }

  Sandbox box;
  std::vector<JournalLine> journal;
};

// Covers all three outcomes at once: Bjorn comes from the game folder, Astrid from the cloud
// folder 39734274, and Zed from nowhere. The journal gets a single line, with all names in the
// document's order first and the missing ones second.
TEST_F(MigrationTest, CopiesTheAccountsCharactersAndJournalsThem) {
  serve(200, std::string(R"({"accounts": {")") + kSecondKey + R"(": ["Bjorn", "Astrid", "Zed"]}})");
  box.Write("profile/AppData/LocalLow/IronGate/Valheim/characters_local/bjorn.fch", "local");
  box.Write("Steam/userdata/39734274/892970/remote/characters/astrid.fch", "cloud");
  run();
  EXPECT_EQ(Sandbox::Read(gameChars() / "tavrin/bjorn.fch"), "local");
  EXPECT_EQ(Sandbox::Read(gameChars() / "tavrin/astrid.fch"), "cloud");
  EXPECT_EQ(Sandbox::Read(gameChars() / "tavrin/missing.txt"), "Zed\n");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].key, "characters");
  EXPECT_EQ(journal[0].format, "characters on the server for this account: %s; without a file here: %s");
  EXPECT_THAT(journal[0].args, ElementsAre("Bjorn, Astrid, Zed", "Zed"));
}

// With a save folder set, the cloud file is ignored although it exists and fits the account, so
// Astrid is both listed and missing.
TEST_F(MigrationTest, TheTestBenchNeverSearchesTheCloud) {
  serve(200, std::string(R"({"accounts": {")") + kSecondKey + R"(": ["Astrid"]}})");
  box.Write("Steam/userdata/39734274/892970/remote/characters/astrid.fch", "cloud");
  run(core::Utf8FromPath(box / "save"));
  EXPECT_FALSE(fs::exists(box / "save/characters_local/tavrin/astrid.fch"));
  EXPECT_EQ(Sandbox::Read(box / "save/characters_local/tavrin/missing.txt"), "Astrid\n");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_THAT(journal[0].args, ElementsAre("Astrid", "Astrid"));
}

TEST_F(MigrationTest, ASiteFailureIsJournaled) {
  serve(404, "not here");
  run();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].key, "characters_err");
  EXPECT_EQ(journal[0].format, "characters: %v");
  EXPECT_THAT(journal[0].args, ElementsAre(url() + ": HTTP 404 Not Found"));
  // The names are fetched before anything is touched on disk, so a failed request leaves no folder
  // behind.
  EXPECT_FALSE(fs::exists(gameChars() / "tavrin"));
}

TEST_F(MigrationTest, NoAccountMeansNoRequestAndNoLineButAPreparedFolder) {
  serve(200, "{}");
  // With neither account flagged there is no ID to ask for. The migration still runs with an empty
  // list of names, which clears the old missing.txt.
  box.Write("Steam/config/loginusers.vdf", testing::LoginUsersVdf({{kFirst, "0"}, {kSecond, "0"}}));
  box.Write("profile/AppData/LocalLow/IronGate/Valheim/characters_local/tavrin/missing.txt", "Old\n");
  run();
  EXPECT_EQ(requests, 0);
  EXPECT_THAT(journal, IsEmpty());
  EXPECT_TRUE(fs::is_directory(gameChars() / "tavrin"));
  EXPECT_FALSE(fs::exists(gameChars() / "tavrin/missing.txt"));
}

TEST_F(MigrationTest, AnAccountWithoutNamesWritesNothing) {
  serve(200, R"({"accounts": {}})");
  run();
  // Here the account is known, so the site is asked once; an empty answer is simply not worth a
  // journal line.
  EXPECT_EQ(requests, 1);
  EXPECT_THAT(journal, IsEmpty());
}

}  // namespace
}  // namespace tavrin::app
