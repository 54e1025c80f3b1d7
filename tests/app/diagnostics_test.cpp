// The diagnostics archive: its entries in order, the password in none of them where it stands as a value,
// the launcher's documents as they are, the masked settings, the system description, and where it lands.

#include <gmock/gmock.h>
#include <zip.h>

#include <map>
#include <regex>

#include "app/flow.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Sandbox;

// The archive's entries in order, with their bytes.
std::vector<std::pair<std::string, std::string>> readZip(const fs::path& file) {
  // Stays empty if the archive cannot be opened, so the callers' checks on entry names fail
  // instead of reading garbage.
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  zip_t* z = zip_open(core::Utf8FromPath(file).c_str(), ZIP_RDONLY, &err);  // libzip takes UTF-8 names
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // Sized from the uncompressed length. If the entry cannot be opened, the text stays all NUL
    // bytes and content checks fail on it.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (f) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    // The name is copied here because st.name points into memory owned by the archive, which
    // zip_close() releases.
    out.emplace_back(st.name, data);
  }
  zip_close(z);
  return out;
}

// Keeps the archive's order and any duplicates, so an ElementsAre check covers both.
std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.first);
  return out;
}

using DiagnosticsTest = Flow;

// Before any sync there is no manifest, profile file or game to report, so the archive shrinks to
// three entries, and system.txt has no game or steam line and nothing under "plugins:".
TEST_F(DiagnosticsTest, FreshInstallationGivesLogSettingsAndSystem) {
  app->SetSetting("lang", "en");
  auto path = app->ExportDiagnostics();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(path->parent_path(), root) << "no desktop folder: the data folder";
  EXPECT_TRUE(std::regex_match(u8(path->filename()), std::regex(R"(TavrinPlus-diag-\d{8}-\d{4}\.zip)")));
  auto entries = readZip(*path);
  EXPECT_THAT(names(entries), ElementsAre("launcher.log", "settings.json", "system.txt"));
  const std::string system = entries[2].second;
  EXPECT_EQ(system, fmt::format("launcher 1.2.2\nos {}/{}\nprofile {}\nplugins:\n{} {}\n", platform::OsName(), platform::Arch(),
                                u8(root / "profile"), platform::OsName(), *platform::OsVersionText()));
  // On success the log line names the final path, and the "diag" event comes last, when the
  // archive is already in place.
  EXPECT_EQ(events.Of("log").back()["line"], "diagnostics exported to " + path->string());
  EXPECT_EQ(events.Keys().back(), "diag");
  // The archive is written under a .tmp name first; none may remain once the export has succeeded.
  for (const auto& e : fs::directory_iterator(root))
    EXPECT_FALSE(u8(e.path().filename()).ends_with(".tmp")) << e.path();
}

TEST_F(DiagnosticsTest, EveryEntryInOrderAndThePasswordInNone) {
  const std::string password = "Hunter-2-Secret";
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  app->SetPassword(password);
  app->logf("note", "a line that quotes the password %s by mistake", password);
  // The game's command line in the loader's log, and the password quoted at the very end.
  std::string big = "Command line: valheim.exe -password " + password + " -tavrin\n" + std::string(70000, 'y') + "\n\"" +
                    password + "\"";
  user.box.Write(profileFile("BepInEx/LogOutput.log"), big);
  user.box.Write(profileFile("BepInEx/TavrinRussian.report.txt"), "report " + password);
  user.box.Write(root / "launcher.log.1", "older journal\n");
  // Once this folder exists the archive goes there instead of the data folder.
  fs::create_directories(home / "Desktop");

  auto path = app->ExportDiagnostics();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(path->parent_path(), home / "Desktop");
  auto entries = readZip(*path);
  EXPECT_THAT(names(entries), ElementsAre("launcher.log", "launcher.log.1", "settings.json", "manifest.cached.json",
                                          "profile/tavrin-state.json", "profile/tavrin-changes.json",
                                          "profile/BepInEx/LogOutput.log", "profile/BepInEx/TavrinRussian.report.txt",
                                          "profile/BepInEx/config/BepInEx.cfg", "system.txt"));
  for (const auto& [name, data] : entries) EXPECT_THAT(data, Not(HasSubstr(password))) << name;
  std::map<std::string, std::string> byName(entries.begin(), entries.end());
  // Two passwords of 15 bytes each become three stars, so the entry is 30 - 6 = 24 bytes shorter.
  // The exact size also shows that the long log was not cut.
  EXPECT_EQ(byName["profile/BepInEx/LogOutput.log"].size(), big.size() - 2 * password.size() + 6);
  EXPECT_THAT(byName["launcher.log"], HasSubstr("quotes the password *** by mistake"));
  EXPECT_EQ(byName["profile/BepInEx/TavrinRussian.report.txt"], "report ***");
  EXPECT_EQ(byName["launcher.log.1"], "older journal\n");

  // The settings: the password as many stars as its stored value has bytes, the rest as saved.
  auto saved = core::ParseJson(Sandbox::Read(root / "settings.json"));
  // The stored password is not the plain text, so it is masked by field and not by searching for
  // the password.
  auto masked = core::ParseJson(byName["settings.json"]);
  ASSERT_TRUE(saved && masked);
  const std::string stored = (*saved)["password"];
  EXPECT_EQ((*masked)["password"], std::string(stored.size(), '*'));
  (*saved)["password"] = (*masked)["password"];
  // The masked value was just put into the saved document, so equality here means that every other
  // setting came through unchanged.
  EXPECT_EQ(core::Dump(*masked, 1), core::Dump(*saved, 1));

  EXPECT_THAT(byName["system.txt"],
              HasSubstr(fmt::format("game {} build 20185612\nsteam {}\nprofile {}\nplugins:\n  Alpha-One\n  Beta-Two\n",
                                    u8(steam.gameDir), u8(steam.steamExe), u8(root / "profile"))));

  // A second export within the same minute replaces the first.
  user.box.Write(root / "launcher.log.1", "replaced\n");
  auto again = app->ExportDiagnostics();
  ASSERT_TRUE(again);
  // File names are only precise to the minute. If the clock moved on between the two exports, the
  // paths differ and there is nothing to compare.
  if (*again == *path) {
    EXPECT_EQ(readZip(*again)[1].second, "replaced\n");
  }
}

// A password that is also a common piece of text ("1") is masked where it is a value, and nowhere else:
// the launcher's JSON documents and the versions in the logs stay whole.
TEST_F(DiagnosticsTest, ThePasswordIsMaskedAsAWholeValueOnly) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  app->SetPassword("1");
  app->logf("note", "launched: -applaunch 892970 -password %s -tavrin", "1");
  // Holds "1" inside a version, a date and a time, where it must stay, and once as the value after
  // "password=", where it must go.
  user.box.Write(profileFile("BepInEx/LogOutput.log"), "BepInEx 5.4.2201 - valheim (10/12/2026 1:21:11 PM)\npassword=1\n");
  auto path = app->ExportDiagnostics();
  ASSERT_TRUE(path) << path.error().Message();
  std::map<std::string, std::string> byName;
  for (auto& [name, data] : readZip(*path)) byName[name] = data;
  // Compared byte for byte with the files on disk: masking "1" blindly would alter numbers and
  // hashes and make these documents useless for diagnosis.
  EXPECT_EQ(byName["manifest.cached.json"], Sandbox::Read(root / "manifest.cached.json"));
  EXPECT_EQ(byName["profile/tavrin-state.json"], Sandbox::Read(profileFile("tavrin-state.json")));
  EXPECT_EQ(byName["profile/tavrin-changes.json"], Sandbox::Read(profileFile("tavrin-changes.json")));
  EXPECT_EQ(byName["profile/BepInEx/LogOutput.log"], "BepInEx 5.4.2201 - valheim (10/12/2026 1:21:11 PM)\npassword=***\n");
  EXPECT_THAT(byName["launcher.log"], HasSubstr("launched: -applaunch 892970 -password *** -tavrin\n"));
  const std::string masked = core::ParseJson(byName["settings.json"])->at("password");
  // Needed because the Each matcher below also accepts an empty string.
  EXPECT_FALSE(masked.empty());
  EXPECT_THAT(masked, ::testing::Each('*'));
}

// A match counts only when it stands alone: at an end of the text or next to blanks, quotes,
// brackets, "=" or ";". Touching letters or digits rule it out, and so do the dots, slashes and
// colons of versions, dates and times.
TEST(MaskPassword, WholeValuesOnly) {
  struct Case {
    const char* text;
    const char* password;
    const char* masked;
  };
  // Some cases worth tracing: "s3cret2" stays because a digit follows the match, "aaaa" stays
  // because every "aa" in it touches another letter, and a password with a space is matched as one
  // piece. An empty password leaves the text alone, although an empty search string would match
  // everywhere.
  const Case cases[] = {
      {"-password 1 -tavrin", "1", "-password *** -tavrin"},
      {"pack 2026.10.1: 1 installed", "1", "pack 2026.10.1: *** installed"},
      {"started 10/12/2026 1:21:11 PM", "1", "started 10/12/2026 1:21:11 PM"},
      {"v1 11 1a (1) [1] {1} <1> '1' \"1\" `1`", "1", "v1 11 1a (***) [***] {***} <***> '***' \"***\" `***`"},
      {"1", "1", "***"},
      {"password=s3cret;next=s3cret2", "s3cret", "password=***;next=s3cret2"},
      {"joined two words\tjoined", "joined", "*** two words\t***"},
      {"my pass and my pass", "my pass", "*** and ***"},
      {"aaaa", "aa", "aaaa"},
      {"nothing to hide", "", "nothing to hide"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskPassword(c.text, c.password), c.masked) << c.text;
}

// A file that is there but cannot be read is left out and named; the export goes on.
TEST_F(DiagnosticsTest, AnUnreadableFileIsLeftOutAndNamed) {
  fs::create_directories(root / "manifest.cached.json");  // a folder where the file should be
  // Written by hand because no sync has run; it shows that files after the unreadable one are
  // still collected.
  user.box.Write(profileFile("tavrin-changes.json"), "{}");
  auto path = app->ExportDiagnostics();
  ASSERT_TRUE(path) << path.error().Message();
  auto entries = readZip(*path);
  EXPECT_THAT(names(entries), ElementsAre("launcher.log", "profile/tavrin-changes.json", "system.txt"));
  const std::string& system = entries.back().second;
  // Starts the search before the final newline, so it finds the one that ends the line before. In
  // "a\nb\n", of length 4, the search begins at index 2, finds index 1, and the last line starts
  // at 2.
  const auto last = system.rfind('\n', system.size() - 2);
  ASSERT_NE(last, std::string::npos);
  // Only the beginning is compared, as the reason that follows depends on the system's error text.
  EXPECT_THAT(system.substr(last + 1), ::testing::StartsWith("left out manifest.cached.json: ")) << system;
}

TEST_F(DiagnosticsTest, SettingsThatDoNotDecodeLoseThePassword) {
  user.box.Write(root / "settings.json", R"({"lang": "en", "password": "plain-secret", "extra": 1})");
  app = make();  // takes the plain password and protects it at once
  // Replaces the file behind the running app with a password that is not in the protected form. It
  // must still be hidden, here as six stars for six bytes.
  user.box.Write(root / "settings.json", R"({"lang": "en", "password": "123456", "extra": 1})");
  auto path = app->ExportDiagnostics();
  ASSERT_TRUE(path);
  auto entries = readZip(*path);
  auto masked = core::ParseJson(entries[1].second);
  ASSERT_TRUE(masked);
  EXPECT_EQ((*masked)["password"], "******");
  // The entry is rebuilt from known settings in this case, so an unknown field is dropped and
  // cannot carry a secret along.
  EXPECT_FALSE(masked->contains("extra"));
  for (const auto& [name, data] : entries) EXPECT_THAT(data, Not(HasSubstr("plain-secret"))) << name;

  user.box.Write(root / "settings.json", "{broken");
  // Even with broken JSON there is a valid settings entry at the same place, with an empty
  // password, and the unreadable text is not copied into it.
  entries = readZip(*app->ExportDiagnostics());
  EXPECT_EQ(core::ParseJson(entries[1].second)->at("password"), "");
}

TEST_F(DiagnosticsTest, AnArchiveThatCannotBeWrittenIsAnError) {
  // Folders stand where the archive is written, for this minute and the next.
  for (std::int64_t t : {UnixNow(), UnixNow() + 60}) {
    // Takes the digits at offsets 0, 5, 8, 11 and 14 and skips the separators, so a stamp reading
    // 2026-10-12 13:21 would give 20261012-1321. The next minute is blocked as well in case the
    // clock moves on before the export.
    const std::string s = LocalStamp(t);
    const std::string name = "TavrinPlus-diag-" + s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2) + "-" + s.substr(11, 2) +
                             s.substr(14, 2) + ".zip.tmp";
    // The inner folder makes the obstacle non-empty, so neither opening it as a file nor a plain
    // remove can clear the way.
    fs::create_directories(root / name / "x");
  }
  auto r = app->ExportDiagnostics();
  ASSERT_FALSE(r);
  auto keys = events.Keys();
  // The event announces a finished archive, so it must not appear after a failure.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "diag"), 0);
}

}  // namespace
}  // namespace tavrin::app
