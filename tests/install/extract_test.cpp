/*
 * Checks how archive entries become files of a profile, for mods, for the loader pack and for
 * config sets. Destination is tested on its own as a table from entry name to profile path. The
 * other tests share a fixture: they build small zips in a sandbox, hand them to installMod,
 * installLoader or installConfigs, and compare the returned result with what then lies on disk, in
 * the profile and around it. A returned error alone is not enough for the refusal tests, which
 * also look for files that should not be there.
 */
#include <gtest/gtest.h>

#include "core/path.hpp"
#include "install/installer.hpp"
#include "recorder.hpp"
#include "support/system.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin::install {
namespace {

using testing::ZipEntry;

// Known folder names match without regard to case (Plugins, Config and MonoMod here) and may sit
// below a wrapping folder, as in SomeFolder/plugins/sub/B.dll. Files then go into a folder named
// after the mod, except below config, where the mod's name is not added. An entry with no known
// folder keeps its whole path below plugins/A-B, as extras/data.json does.
TEST(DestinationTest, Table) {
  struct Case {
    const char* entry;
    // Empty means that the entry is not installed: folders, the empty name, and package files such
    // as README.md at the top of the archive. docs/README.md is kept because it lies deeper.
    const char* want;
  };
  // Climbing steps are resolved here, not refused: plugins/../../../../x.dll becomes
  // BepInEx/plugins/A-B/../../../../x.dll, three folders down and four up, hence ../x.dll. It is
  // installMod that turns such a result into an error.
  std::vector<Case> cases = {
      {"plugins/B.dll", "BepInEx/plugins/A-B/B.dll"},
      {"B.dll", "BepInEx/plugins/A-B/B.dll"},
      {"BepInEx/plugins/B.dll", "BepInEx/plugins/A-B/B.dll"},
      {"Plugins\\B.dll", "BepInEx/plugins/A-B/B.dll"},
      {"./plugins/B.dll", "BepInEx/plugins/A-B/B.dll"},
      {"SomeFolder/plugins/sub/B.dll", "BepInEx/plugins/A-B/sub/B.dll"},
      {"config/B.cfg", "BepInEx/config/B.cfg"},
      {"BepInEx/config/B.cfg", "BepInEx/config/B.cfg"},
      {"Config/sub/B.cfg", "BepInEx/config/sub/B.cfg"},
      {"patchers/P.dll", "BepInEx/patchers/A-B/P.dll"},
      {"core/C.dll", "BepInEx/core/A-B/C.dll"},
      {"MonoMod/M.dll", "BepInEx/monomod/A-B/M.dll"},
      {"extras/data.json", "BepInEx/plugins/A-B/extras/data.json"},
      {"bepinex/x.dll", "BepInEx/plugins/A-B/bepinex/x.dll"},
      {"README.md", ""},
      {"icon.png", ""},
      {"Manifest.json", ""},
      {"LICENSE", ""},
      {"CHANGELOG.md", ""},
      {"docs/README.md", "BepInEx/plugins/A-B/docs/README.md"},
      {"plugins/", ""},
      {"", ""},
      {"plugins//a/./b.dll", "BepInEx/plugins/A-B/a/b.dll"},
      {"plugins/../../x.dll", "BepInEx/x.dll"},
      {"plugins/../../../../x.dll", "../x.dll"},
      {"/etc/passwd", "BepInEx/plugins/A-B/etc/passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(Destination("A-B", c.entry), c.want) << c.entry;
}

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three folders down, so that an entry climbing up to three levels above the profile still
    // lands inside the sandbox, where outside() can find it.
    in.Profile = box / "deep/er/profile";
    fs::create_directories(in.Profile);
    rec.Attach(in);
  }
  // Writes the entries to a new zip and returns its path. The counter gives a1.zip, a2.zip and so
  // on, so a later archive of the same test does not overwrite an earlier one.
  fs::path archive(const std::vector<ZipEntry>& entries) {
    fs::path file = box / "archives" / ("a" + std::to_string(++made) + ".zip");
    fs::create_directories(file.parent_path());
    testing::WriteZip(file, entries);
    return file;
  }
  // Every file of the sandbox that is neither in the profile nor an archive of the test.
  std::vector<std::string> outside() const {
    std::vector<std::string> out;
    // The prefixes rely on paths relative to the sandbox with forward slashes. keep.cfg is left
    // out by name because one test puts it there itself.
    for (const auto& f : FilesBelow(box.Root()))
      if (!f.starts_with("deep/er/profile/") && !f.starts_with("archives/") && f != "deep/er/keep.cfg") out.push_back(f);
    return out;
  }

  // Declared before the installer, so it is built first and destroyed last.
  testing::Sandbox box;
  Installer in;
  Recorder rec;
  int made = 0;
};

TEST_F(UnpackTest, ModFilesLandByTheTableInArchiveOrder) {
  auto zip = archive({{"manifest.json", "{}"},
                      {"icon.png", "png"},
                      {"plugins/", ""},
                      {"plugins/B.dll", "dll"},
                      {"config/B.cfg", "cfg"},
                      {"docs/README.md", "docs"},
                      {"B.dll", "second"}});
  auto files = in.installMod("A-B", zip);
  ASSERT_TRUE(files) << files.error().Message();
  // Seven entries give four paths: the manifest, the icon and the folder entry are skipped.
  // plugins/B.dll and B.dll map to the same place, so the list names it twice while the disk holds
  // one file with the later content. The length of the list is therefore not a count of files.
  EXPECT_EQ(*files, (std::vector<std::string>{"BepInEx/plugins/A-B/B.dll", "BepInEx/config/B.cfg",
                                              "BepInEx/plugins/A-B/docs/README.md", "BepInEx/plugins/A-B/B.dll"}));
  EXPECT_EQ(testing::Sandbox::Read(in.Profile / "BepInEx/plugins/A-B/B.dll"), "second");
  EXPECT_EQ(FilesBelow(in.Profile), (std::vector<std::string>{"BepInEx/config/B.cfg", "BepInEx/plugins/A-B/B.dll",
                                                              "BepInEx/plugins/A-B/docs/README.md"}));
  // exists() takes a path relative to the profile and is true for a folder as well as for a file.
  EXPECT_TRUE(in.exists("BepInEx/plugins/A-B"));
  EXPECT_FALSE(in.exists("BepInEx/plugins/A-B/none"));
}

// Names in Cyrillic, in the archive and in the profile's own path, land whole on every system.
TEST_F(UnpackTest, CyrillicNamesLandWhole) {
  // Replaces the profile from SetUp. This folder has not been created, so installMod has to make
  // it along with its parents.
  in.Profile = box / core::PathFromUtf8("Иван") / "profile";
  auto zip = archive({{"plugins/Перевод.dll", "dll"}, {"config/Настройки.cfg", "cfg"}});
  auto files = in.installMod("A-B", zip);
  ASSERT_TRUE(files) << files.error().Message();
  // Returned names are UTF-8 with forward slashes. To reach the file itself the same text goes
  // through PathFromUtf8, since Windows may read a plain narrow string in another encoding.
  EXPECT_EQ(*files, (std::vector<std::string>{"BepInEx/plugins/A-B/Перевод.dll", "BepInEx/config/Настройки.cfg"}));
  EXPECT_EQ(testing::Sandbox::Read(in.Profile / core::PathFromUtf8("BepInEx/config/Настройки.cfg")), "cfg");
  EXPECT_TRUE(in.exists("BepInEx/plugins/A-B/Перевод.dll"));
}

// Entries that would leave the profile, in every form: each unpacking step refuses them before anything
// is read or written for them.
struct Hostile {
  // The name as stored in the zip, backslashes included.
  const char* entry;
  const char* refused;  // the path the error names
};

TEST_F(UnpackTest, ModRefusesEntriesThatClimbOut) {
  // The error names the path after mapping, relative to the profile. In the last row five steps up
  // start from BepInEx/plugins/A-B; three of them use up those folders and two remain, hence
  // ../../x.dll.
  for (Hostile h : std::vector<Hostile>{{"plugins/../../../../x.dll", "../x.dll"},
                                        {"../../../../../../x.dll", "../../../x.dll"},
                                        {"..\\..\\..\\..\\..\\x.dll", "../../x.dll"}}) {
    auto zip = archive({{"plugins/ok.dll", "ok"}, {h.entry, "evil"}});
    auto files = in.installMod("A-B", zip);
    ASSERT_FALSE(files) << h.entry;
    EXPECT_EQ(files.error().Message(), std::string("unsafe path in archive: ") + h.refused);
  }
  EXPECT_EQ(outside(), std::vector<std::string>{});
}

TEST_F(UnpackTest, LoaderRefusesUnsafeNames) {
  // The loader's error names what follows the pack folder and its slash, with backslashes turned
  // but steps up left unresolved. So BepInExPack_Valheim//etc/x.dll leaves /etc/x.dll, an absolute
  // path. A drive letter and a network share are refused in the same way.
  for (Hostile h : std::vector<Hostile>{{"BepInExPack_Valheim/../../x.dll", "../../x.dll"},
                                        {"BepInExPack_Valheim\\..\\..\\x.dll", "../../x.dll"},
                                        {"BepInExPack_Valheim//etc/x.dll", "/etc/x.dll"},
                                        {"BepInExPack_Valheim/C:/Windows/x.dll", "C:/Windows/x.dll"},
                                        {"BepInExPack_Valheim/\\\\host\\share\\x.dll", "//host/share/x.dll"}}) {
    auto zip = archive({{"BepInExPack_Valheim/winhttp.dll", "proxy"}, {h.entry, "evil"}});
    auto done = in.installLoader(zip);
    ASSERT_FALSE(done) << h.entry;
    EXPECT_EQ(done.error().Message(), std::string("unsafe path in archive: ") + h.refused);
  }
  EXPECT_EQ(outside(), std::vector<std::string>{});
}

TEST_F(UnpackTest, ConfigSetRefusesUnsafeNamesBeforeTheBackupStep) {
  // A live file where a climbing entry would point: the backup step must neither read nor copy it.
  box.Write("deep/er/keep.cfg", "player's");
  // The error shows the entry joined to BepInEx/config/ as written, not collapsed. Two steps up
  // from there reach the profile and the third reaches deep/er, where keep.cfg lies. ../x.cfg
  // would still end inside the profile, yet it is refused too: leaving BepInEx/config is enough.
  for (Hostile h : std::vector<Hostile>{{"../../../keep.cfg", "BepInEx/config/../../../keep.cfg"},
                                        {"..\\..\\..\\keep.cfg", "BepInEx/config/../../../keep.cfg"},
                                        {"../x.cfg", "BepInEx/config/../x.cfg"},
                                        {"/etc/x.cfg", "BepInEx/config//etc/x.cfg"},
                                        {"C:\\x.cfg", "BepInEx/config/C:/x.cfg"},
                                        {"\\\\host\\share\\x.cfg", "BepInEx/config///host/share/x.cfg"},
                                        {"x/../C:/x.cfg", "BepInEx/config/x/../C:/x.cfg"},
                                        {"x\\..\\c:x.cfg", "BepInEx/config/x/../c:x.cfg"}}) {
    auto zip = archive({{h.entry, "evil"}});
    auto done = in.installConfigs(zip, "13");
    ASSERT_FALSE(done) << h.entry;
    EXPECT_EQ(done.error().Message(), std::string("unsafe path in archive: ") + h.refused);
  }
  EXPECT_EQ(testing::Sandbox::Read(box / "deep/er/keep.cfg"), "player's");
  // No backup folder exists after eight refusals, so the name check has to come before the backup
  // step.
  EXPECT_FALSE(fs::exists(in.Profile / "config-backup"));
  EXPECT_EQ(outside(), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(in.Profile), std::vector<std::string>{});
}

TEST_F(UnpackTest, SymbolicLinksInArchivesBecomePlainFiles) {
  // The folder has to exist, or a real link to it would lead nowhere and the emptiness check below
  // would have nothing to look at.
  fs::create_directories(box / "target");
  auto link = in.Profile / "BepInEx/plugins/A-B/link";
  // The third field marks the entry as a symbolic link whose content is its target. Six steps up
  // from BepInEx/plugins/A-B in this profile reach the sandbox root, so a real link would point at
  // the target folder.
  ASSERT_TRUE(in.installMod("A-B", archive({{"plugins/link", "../../../../../../target", true}})));
  // symlink_status does not follow links. Plain status would describe the target and could hide a
  // link.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
  EXPECT_EQ(testing::Sandbox::Read(link), "../../../../../../target");

  // An entry below the "link" cannot reach through it: the archive fails and the target stays empty.
  auto zip = archive({{"plugins/link", "../../../../../../target", true}, {"plugins/link/x.dll", "evil"}});
  // The first entry leaves a plain file named link, and x.dll needs a folder of that name, so the
  // install fails.
  ASSERT_FALSE(in.installMod("A-B", zip));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_TRUE(fs::is_empty(box / "target"));

  auto loader = archive({{"BepInExPack_Valheim/winhttp.dll", "/etc/hostname", true}});
  ASSERT_TRUE(in.installLoader(loader));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(in.Profile / "winhttp.dll")));
}

TEST_F(UnpackTest, LoaderPackFolderUnpackedAndItsSettingsWrittenOnce) {
  // The pack folder's name is cut from the front of each path. README.md lies outside it and the
  // lower-case folder does not match, so neither is installed: this comparison, unlike that of the
  // mod folders, regards case.
  auto v1 = archive({{"BepInExPack_Valheim/", ""},
                     {"BepInExPack_Valheim/winhttp.dll", "proxy"},
                     {"BepInExPack_Valheim/.doorstop_version", "4"},
                     {"BepInExPack_Valheim/BepInEx/core/BepInEx.Preloader.dll", "pre"},
                     {"BepInExPack_Valheim/BepInEx/config/BepInEx.cfg", "v1 settings"},
                     {"README.md", "outside the pack folder"},
                     {"bepinexpack_valheim/x.dll", "wrong case"}});
  ASSERT_TRUE(in.installLoader(v1));
  EXPECT_EQ(FilesBelow(in.Profile), (std::vector<std::string>{".doorstop_version", "BepInEx/config/BepInEx.cfg",
                                                              "BepInEx/core/BepInEx.Preloader.dll", "winhttp.dll"}));
  // Stands for a player's edit between two loader versions. The second install must replace
  // winhttp.dll but leave BepInEx.cfg alone because it is already there.
  box.Write("deep/er/profile/BepInEx/config/BepInEx.cfg", "player's settings");
  auto v2 = archive({{"BepInExPack_Valheim/winhttp.dll", "proxy 2"},
                     {"BepInExPack_Valheim/BepInEx/config/BepInEx.cfg", "v2 settings"}});
  ASSERT_TRUE(in.installLoader(v2));
  EXPECT_EQ(testing::Sandbox::Read(in.Profile / "winhttp.dll"), "proxy 2");
  EXPECT_EQ(testing::Sandbox::Read(in.Profile / "BepInEx/config/BepInEx.cfg"), "player's settings");
}

// The loader pack's start script for Linux and its preloaded library arrive as the pack has them; the
// script may be run.
TEST_F(UnpackTest, ThePacksShellScriptsMayBeRun) {
  if (!testing::kModeBits) GTEST_SKIP() << "no permission bits on this system";
  ASSERT_TRUE(in.installLoader(archive({{"BepInExPack_Valheim/winhttp.dll", "proxy"},
                                        {"BepInExPack_Valheim/start_game_bepinex.sh", "#!/bin/sh\n"},
                                        {"BepInExPack_Valheim/doorstop_libs/libdoorstop_x64.so", "ELF"}})));
  // Masks the mode down to the owner's execute bit, so comparing with none asks just whether the
  // owner may run the file.
  const auto mode = [&](const char* rel) { return fs::status(in.Profile / rel).permissions() & fs::perms::owner_exec; };
  EXPECT_NE(mode("start_game_bepinex.sh"), fs::perms::none);
  EXPECT_EQ(mode("doorstop_libs/libdoorstop_x64.so"), fs::perms::none);
  EXPECT_EQ(mode("winhttp.dll"), fs::perms::none);
}

TEST_F(UnpackTest, EntryThatCannotBeOpenedLeavesTheFileThereUntouched) {
  box.Write("deep/er/profile/winhttp.dll", "proxy v1");
  fs::path zip = archive({{"BepInExPack_Valheim/winhttp.dll", "proxy v2"}});
  // Mark the entry as compressed with a method no reader supports (1, "shrink"), in the local and the
  // central header, so that opening its content fails.
  std::string bytes = testing::Sandbox::Read(zip);
  // The compression method is a two-byte field, 8 bytes into a local header and 10 into a central
  // one. Both copies are changed so that the headers agree whichever one a reader uses.
  for (auto [signature, at] : {std::pair{std::string("PK\x03\x04"), 8u}, std::pair{std::string("PK\x01\x02"), 10u}}) {
    // The archive has one entry, so the first match of each signature is the header wanted.
    auto pos = bytes.find(signature);
    ASSERT_NE(pos, std::string::npos);
    // The field is little-endian: low byte first, then a zero high byte.
    bytes[pos + at] = 1;
    bytes[pos + at + 1] = 0;
  }
  box.Write("archives/unreadable.zip", bytes);

  auto done = in.installLoader(box / "archives/unreadable.zip");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Message().starts_with("zip: ")) << done.error().Message();
  // The old text survives only if the entry is opened before the file in place is replaced or cut
  // short.
  EXPECT_EQ(testing::Sandbox::Read(in.Profile / "winhttp.dll"), "proxy v1");
}

TEST_F(UnpackTest, LoaderWithoutPackFolderFailsAndWritesNothing) {
  // Both files would suit a loader, but they lie at the top of the archive. installLoader does not
  // fall back to that layout.
  auto zip = archive({{"winhttp.dll", "proxy"}, {"BepInEx/core/BepInEx.Preloader.dll", "pre"}});
  auto done = in.installLoader(zip);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "BepInEx: the archive has no BepInExPack_Valheim folder");
  EXPECT_EQ(FilesBelow(in.Profile), std::vector<std::string>{});

  // This archive was never written. A missing file has its own error kind, so a caller can tell it
  // from a bad archive.
  auto missing = in.installMod("A-B", box / "archives/none.zip");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(core::ErrorKind::NotFound)) << missing.error().Message();
}

}  // namespace
}  // namespace tavrin::install
