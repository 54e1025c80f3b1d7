/*
 * Tests how the installer applies a config set to BepInEx/config, saves live files that differ
 * into config-backup, and lists and restores those backups. A test packs a set into a zip or
 * writes files straight into the sandbox, calls the installer, and then compares the live files,
 * the backup folders and the journal lines caught by the recorder. The table test of safeName
 * stands apart, without the fixture, and covers how a version becomes a backup folder's name.
 */
#include <gtest/gtest.h>

#include "install/installer.hpp"
#include "recorder.hpp"
#include "support/system.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin::install {
namespace {

using testing::ZipEntry;

class ConfigsTest : public ::testing::Test {
 protected:
  // Only the profile folder itself is made; BepInEx/config is left to the installer or to a test's
  // own writes.
  void SetUp() override {
    in.Profile = box / "profile";
    fs::create_directories(in.Profile);
    rec.Attach(in);
  }
  // The counter gives each call its own file, set1.zip and then set2.zip, so a test can apply two
  // sets one after the other.
  fs::path set(const std::vector<ZipEntry>& entries) {
    fs::path file = box / ("set" + std::to_string(++made) + ".zip");
    testing::WriteZip(file, entries);
    return file;
  }
  fs::path live(const std::string& name) const { return in.Profile / "BepInEx/config" / name; }

  // Declared first and therefore destroyed last, after the installer and the recorder.
  testing::Sandbox box;
  Installer in;
  Recorder rec;
  int made = 0;
};

// With no live files there is nothing to save. The names also check the unpacking: "./sub/b.cfg"
// lands in sub/b.cfg, and the folder entry "sub/" does no harm.
TEST_F(ConfigsTest, FirstApplicationSavesNothing) {
  ASSERT_TRUE(in.installConfigs(set({{"a.cfg", "A"}, {"./sub/b.cfg", "B"}, {"sub/", ""}}), "12"));
  EXPECT_EQ(testing::Sandbox::Read(live("a.cfg")), "A");
  EXPECT_EQ(testing::Sandbox::Read(live("sub/b.cfg")), "B");
  EXPECT_TRUE(rec.lines.empty());
  EXPECT_FALSE(fs::exists(in.Profile / "config-backup"));
}

TEST_F(ConfigsTest, PlayersEditIsKeptBeforeTheNewSetReplacesIt) {
  // Three cases in one set: a file the player will edit, one that stays the same, and one whose
  // name uses a backslash as separator.
  ASSERT_TRUE(in.installConfigs(set({{"x.cfg", "x v12"}, {"same.cfg", "same"}, {"sub\\y.cfg", "y v12"}}), "12"));
  box.Write("profile/BepInEx/config/x.cfg", "x edited by the player");
  // Sets the file apart from a fresh one, so that Touched below can tell a rewrite with equal
  // bytes from a file left alone.
  Age(live("same.cfg"));

  ASSERT_TRUE(in.installConfigs(set({{"x.cfg", "x v13"}, {"same.cfg", "same"}, {"sub\\y.cfg", "y v12"}}), "13"));
  EXPECT_EQ(testing::Sandbox::Read(live("x.cfg")), "x v13");
  // The folder carries the version of the incoming set, 13, not of the set that was edited.
  EXPECT_EQ(FilesBelow(in.Profile / "config-backup"), std::vector<std::string>{"13/x.cfg"});
  EXPECT_EQ(testing::Sandbox::Read(in.Profile / "config-backup/13/x.cfg"), "x edited by the player");
  EXPECT_TRUE(Touched(live("same.cfg")));  // not saved, not counted, but written again
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].key, "configs_backup");
  EXPECT_EQ(rec.lines[0].format, "kept %d changed config file(s) in %s/%s");
  // The count is 1 although the set has three files, as only x.cfg differed from its new content.
  EXPECT_EQ(rec.lines[0].args, (std::vector<std::string>{"1", "config-backup", "13"}));
}

// In both pairs one content is the beginning of the other, so a comparison that stopped at the
// shorter length would call them equal and lose the live file. No set was applied before, which
// shows that the live bytes alone decide.
TEST_F(ConfigsTest, ShorterOrLongerLiveFileCountsAsDifferent) {
  box.Write("profile/BepInEx/config/a.cfg", "abc");
  box.Write("profile/BepInEx/config/b.cfg", "abcdef");
  ASSERT_TRUE(in.installConfigs(set({{"a.cfg", "abcdef"}, {"b.cfg", "abc"}}), "1"));
  EXPECT_EQ(FilesBelow(in.Profile / "config-backup"), (std::vector<std::string>{"1/a.cfg", "1/b.cfg"}));
}

// A slash kept in the folder name would make a nested folder "2" below "13 beta".
TEST_F(ConfigsTest, VersionBecomesASafeFolderNameButIsJournalledUnchanged) {
  box.Write("profile/BepInEx/config/x.cfg", "old");
  ASSERT_TRUE(in.installConfigs(set({{"x.cfg", "new"}}), "13 beta/2"));
  EXPECT_TRUE(fs::exists(in.Profile / "config-backup/13_beta_2/x.cfg"));
  EXPECT_EQ(rec.lines[0].args.back(), "13 beta/2");
}

TEST(SafeNameTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Replacement goes by character, not by byte: the six Cyrillic letters take twelve bytes in
  // UTF-8 but give six underscores, and a stray byte gives one. Dots are kept inside a name, but
  // "." and ".." alone would mean the folder itself or its parent, so they are replaced.
  for (auto c : std::vector<Case>{{"12", "12"},
                                  {"2026.10.13-1", "2026.10.13-1"},
                                  {"a_b", "a_b"},
                                  {"13 beta/2", "13_beta_2"},
                                  {"..\\x", ".._x"},
                                  {"версия", "______"},
                                  {"\xff", "_"},
                                  {"", "unknown"},
                                  {".", "_"},
                                  {"..", "__"}})
    EXPECT_EQ(safeName(c.in), c.want) << c.in;
}

TEST_F(ConfigsTest, BackupsListedNewestFirstAndTheNewestRestored) {
  // Every file of a backup folder (and the folder) written `ago` before now.
  const auto now = fs::file_time_type::clock::now();
  // `now` is read once, so folders given the same `ago` get equal times, which the tie checks at
  // the end need.
  auto writtenAgo = [&](const std::string& folder, std::chrono::seconds ago) {
    fs::path dir = in.Profile / "config-backup" / folder;
    for (auto& e : fs::recursive_directory_iterator(dir)) testing::SetWriteTime(e.path(), now - ago);
    testing::SetWriteTime(dir, now - ago);
  };
  box.Write("profile/config-backup/9/x.cfg", "from 9");
  box.Write("profile/config-backup/13/x.cfg", "from 13");
  box.Write("profile/config-backup/13/sub/y.cfg", "y from 13");
  box.Write("profile/config-backup/13/a.cfg", "a from 13");
  // A plain file among the backup folders must not be listed as a backup.
  box.Write("profile/config-backup/not-a-folder", "x");
  writtenAgo("9", std::chrono::hours(48));
  writtenAgo("13", std::chrono::hours(1));
  // A set written later wins whatever its name: "13" after "9", though "9" is the greater name.
  EXPECT_EQ(in.ConfigBackups(), (std::vector<std::string>{"13", "9"}));

  auto r = in.RestoreConfigs();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->From, "13");
  // x.cfg, a.cfg and the nested sub/y.cfg; the older x.cfg from folder 9 is not mixed in.
  EXPECT_EQ(r->Count, 3);
  EXPECT_EQ(testing::Sandbox::Read(live("x.cfg")), "from 13");
  EXPECT_EQ(testing::Sandbox::Read(live("sub/y.cfg")), "y from 13");
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].key, "configs_restore");
  EXPECT_EQ(rec.lines[0].format, "restored %d config file(s) saved before build %s");
  EXPECT_EQ(rec.lines[0].args, (std::vector<std::string>{"3", "13"}));
  EXPECT_TRUE(fs::exists(in.Profile / "config-backup/13/x.cfg"));  // the backup stays

  // A file saved later into an older folder (nested, so the folder's own time does not move) makes it
  // the newest; folders written at the same time give the greater name first.
  writtenAgo("13", std::chrono::hours(2));
  box.Write("profile/config-backup/9/deep/z.cfg", "z");
  EXPECT_EQ(in.ConfigBackups(), (std::vector<std::string>{"9", "13"}));
  // Now both folders are two hours old and the name decides. Names compare as text: "9" comes
  // before "13" because '9' is greater than '1', and "13" before "12".
  writtenAgo("9", std::chrono::hours(2));
  EXPECT_EQ(in.ConfigBackups(), (std::vector<std::string>{"9", "13"}));
  box.Write("profile/config-backup/12/x.cfg", "from 12");
  writtenAgo("12", std::chrono::hours(2));
  EXPECT_EQ(in.ConfigBackups(), (std::vector<std::string>{"9", "13", "12"}));
}

// A missing config-backup folder and an empty one give the same error, and neither writes a
// journal line.
TEST_F(ConfigsTest, RestoreWithoutBackupsFails) {
  EXPECT_TRUE(in.ConfigBackups().empty());
  auto r = in.RestoreConfigs();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no saved config changes");
  fs::create_directories(in.Profile / "config-backup");
  r = in.RestoreConfigs();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no saved config changes");
  EXPECT_TRUE(rec.lines.empty());
}

}  // namespace
}  // namespace tavrin::install
