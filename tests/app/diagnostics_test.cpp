// The diagnostics archive: its entries in order, the password in none of them, the masked settings,
// the system description, and where it lands.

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
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  zip_t* z = zip_open(core::Utf8FromPath(file).c_str(), ZIP_RDONLY, &err);  // libzip takes UTF-8 names
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (f) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    out.emplace_back(st.name, data);
  }
  zip_close(z);
  return out;
}

std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.first);
  return out;
}

using DiagnosticsTest = Flow;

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
  EXPECT_EQ(events.Of("log").back()["line"], "diagnostics exported to " + path->string());
  EXPECT_EQ(events.Keys().back(), "diag");
  for (const auto& e : fs::directory_iterator(root))
    EXPECT_FALSE(u8(e.path().filename()).ends_with(".tmp")) << e.path();
}

TEST_F(DiagnosticsTest, EveryEntryInOrderAndThePasswordInNone) {
  const std::string password = "Hunter-2-Secret";
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  app->SetPassword(password);
  app->logf("note", "a line that quotes the password %s by mistake", password);
  // The loader's log is streamed in chunks: put the password across a chunk border too.
  std::string big(65536 - 5, 'x');
  big += password + "\n" + std::string(70000, 'y') + password;
  user.box.Write(profileFile("BepInEx/LogOutput.log"), big);
  user.box.Write(profileFile("BepInEx/TavrinRussian.report.txt"), "report " + password);
  user.box.Write(root / "launcher.log.1", "older journal\n");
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
  EXPECT_EQ(byName["profile/BepInEx/LogOutput.log"].size(), big.size() - 2 * password.size() + 6);
  EXPECT_THAT(byName["launcher.log"], HasSubstr("quotes the password *** by mistake"));
  EXPECT_EQ(byName["profile/BepInEx/TavrinRussian.report.txt"], "report ***");
  EXPECT_EQ(byName["launcher.log.1"], "older journal\n");

  // The settings: the password as many stars as its stored value has bytes, the rest as saved.
  auto saved = core::ParseJson(Sandbox::Read(root / "settings.json"));
  auto masked = core::ParseJson(byName["settings.json"]);
  ASSERT_TRUE(saved && masked);
  const std::string stored = (*saved)["password"];
  EXPECT_EQ((*masked)["password"], std::string(stored.size(), '*'));
  (*saved)["password"] = (*masked)["password"];
  EXPECT_EQ(core::Dump(*masked, 1), core::Dump(*saved, 1));

  EXPECT_THAT(byName["system.txt"],
              HasSubstr(fmt::format("game {} build 20185612\nsteam {}\nprofile {}\nplugins:\n  Alpha-One\n  Beta-Two\n",
                                    u8(steam.gameDir), u8(steam.steamExe), u8(root / "profile"))));

  // A second export within the same minute replaces the first.
  user.box.Write(root / "launcher.log.1", "replaced\n");
  auto again = app->ExportDiagnostics();
  ASSERT_TRUE(again);
  if (*again == *path) {
    EXPECT_EQ(readZip(*again)[1].second, "replaced\n");
  }
}

TEST_F(DiagnosticsTest, SettingsThatDoNotDecodeLoseThePassword) {
  user.box.Write(root / "settings.json", R"({"lang": "en", "password": "plain-secret", "extra": 1})");
  app = make();  // takes the plain password and protects it at once
  user.box.Write(root / "settings.json", R"({"lang": "en", "password": "123456", "extra": 1})");
  auto path = app->ExportDiagnostics();
  ASSERT_TRUE(path);
  auto entries = readZip(*path);
  auto masked = core::ParseJson(entries[1].second);
  ASSERT_TRUE(masked);
  EXPECT_EQ((*masked)["password"], "******");
  EXPECT_FALSE(masked->contains("extra"));
  for (const auto& [name, data] : entries) EXPECT_THAT(data, Not(HasSubstr("plain-secret"))) << name;

  user.box.Write(root / "settings.json", "{broken");
  entries = readZip(*app->ExportDiagnostics());
  EXPECT_EQ(core::ParseJson(entries[1].second)->at("password"), "");
}

TEST_F(DiagnosticsTest, AnArchiveThatCannotBeWrittenIsAnError) {
  // Folders stand where the archive is written, for this minute and the next.
  for (std::int64_t t : {UnixNow(), UnixNow() + 60}) {
    const std::string s = LocalStamp(t);
    const std::string name = "TavrinPlus-diag-" + s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2) + "-" + s.substr(11, 2) +
                             s.substr(14, 2) + ".zip.tmp";
    fs::create_directories(root / name / "x");
  }
  auto r = app->ExportDiagnostics();
  ASSERT_FALSE(r);
  auto keys = events.Keys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "diag"), 0);
}

}  // namespace
}  // namespace tavrin::app
