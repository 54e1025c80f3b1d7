/*
 * Checks how the Doorstop proxy gets from a profile into the game folder, and how the profile's
 * Doorstop version is told. PlaceProxy copies the library and, if present, the version file, and
 * writes the configuration that doorstopConfig builds for the profile. Its result says whether
 * anything had to be written, and a second call over matching files leaves them alone.
 * DoorstopMajor chooses between the two configuration formats, and DoorstopLibrary uses that
 * number to look for the library.
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "core/path.hpp"

#include "install/doorstop.hpp"
#include "install/installer.hpp"
#include "recorder.hpp"

namespace tavrin::install {
namespace {

class ProxyTest : public ::testing::Test {
 protected:
  // The least that PlaceProxy accepts: the proxy library in the profile and valheim.exe in the
  // game folder. Tests take one of them away to reach the failures.
  void SetUp() override {
    in.Profile = box / "profile";
    box.Write("profile/winhttp.dll", "proxy library");
    box.Write("game/valheim.exe", "game");
  }
  fs::path game() const { return box / "game"; }

  testing::Sandbox box;
  Installer in;
};

TEST_F(ProxyTest, ConfigFileHasItsExactBytes) {
  // Called without a version, doorstopConfig writes the names of Doorstop 4. Lines end in CR LF on
  // every system, and the target is the full path of the preloader in the profile.
  const std::string want =
      "# Written by the Tavrin Plus launcher. Doorstop stays off when Valheim is started from Steam;\r\n"
      "# the launcher switches it on for its own launches with --doorstop-enabled true.\r\n"
      "[General]\r\n"
      "enabled = false\r\n"
      "target_assembly = " + core::Utf8FromPath(box / "profile" / "BepInEx" / "core" / "BepInEx.Preloader.dll") + "\r\n"
      "redirect_output_log = false\r\n"
      "boot_config_override =\r\n"
      "ignore_disable_switch = false\r\n"
      "\r\n"
      "[UnityMono]\r\n"
      "dll_search_path_override =\r\n"
      "debug_enabled = false\r\n"
      "debug_address = 127.0.0.1:10000\r\n"
      "debug_suspend = false\r\n";
  // PlaceProxy compares content to decide on writing, so the text must depend on the profile
  // alone. The second spelling below has a step up, a dot and a trailing slash, and has to reduce
  // to the same path.
  EXPECT_EQ(doorstopConfig(in.Profile), want);
  // The same profile written another way gives the same bytes.
  EXPECT_EQ(doorstopConfig(box / "game/.././profile/"), want);
}

TEST_F(ProxyTest, PlacesFilesThenWritesNothingWhileTheyMatch) {
  auto first = in.PlaceProxy(game());
  ASSERT_TRUE(first) << first.error().Message();
  // True means that at least one file was written.
  EXPECT_TRUE(*first);
  EXPECT_EQ(FilesBelow(game()), (std::vector<std::string>{"doorstop_config.ini", "valheim.exe", "winhttp.dll"}));
  EXPECT_EQ(testing::Sandbox::Read(game() / "winhttp.dll"), "proxy library");
  EXPECT_EQ(testing::Sandbox::Read(game() / "doorstop_config.ini"), doorstopConfig(in.Profile));

  // Equal content cannot show that a file was left alone. Both are aged before the second call so
  // that Touched can tell a rewrite from no write.
  Age(game() / "winhttp.dll");
  Age(game() / "doorstop_config.ini");
  auto again = in.PlaceProxy(game());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_FALSE(Touched(game() / "winhttp.dll"));
  EXPECT_FALSE(Touched(game() / "doorstop_config.ini"));
}

TEST_F(ProxyTest, OnlyTheDifferingFileIsRewritten) {
  ASSERT_TRUE(in.PlaceProxy(game()));
  // A configuration for another profile differs in its target path, so this file must be replaced
  // while winhttp.dll still matches.
  box.Write("game/doorstop_config.ini", doorstopConfig(box / "another-profile"));
  // Uses the name that the write itself takes for its temporary file. A leftover there must
  // neither block the write nor survive it.
  box.Write("game/doorstop_config.ini.tavrin-tmp", "stale temporary file of a crash");
  Age(game() / "winhttp.dll");
  auto placed = in.PlaceProxy(game());
  ASSERT_TRUE(placed);
  EXPECT_TRUE(*placed);
  EXPECT_EQ(testing::Sandbox::Read(game() / "doorstop_config.ini"), doorstopConfig(in.Profile));
  EXPECT_FALSE(Touched(game() / "winhttp.dll"));
  EXPECT_FALSE(fs::exists(game() / "doorstop_config.ini.tavrin-tmp"));
}

TEST_F(ProxyTest, VersionFileCopiedOnlyWhenTheProfileHasIt) {
  ASSERT_TRUE(in.PlaceProxy(game()));
  EXPECT_FALSE(fs::exists(game() / ".doorstop_version"));
  // 4.3.0 gives version 4, which is also the default without this file. The configuration keeps
  // its bytes, so the copied version file is the sole reason for the true result.
  box.Write("profile/.doorstop_version", "4.3.0");
  auto placed = in.PlaceProxy(game());
  ASSERT_TRUE(placed);
  EXPECT_TRUE(*placed);
  EXPECT_EQ(testing::Sandbox::Read(game() / ".doorstop_version"), "4.3.0");
}

TEST_F(ProxyTest, MissingLoaderOrGameFails) {
  fs::remove(box / "profile/winhttp.dll");
  auto noLoader = in.PlaceProxy(game());
  ASSERT_FALSE(noLoader);
  EXPECT_TRUE(noLoader.error().Message().starts_with("BepInEx is not installed in the profile: ")) << noLoader.error().Message();
  // The loader is looked for before anything is written, so a failure leaves no configuration that
  // points at a missing library.
  EXPECT_FALSE(fs::exists(game() / "doorstop_config.ini"));

  // Put back so that the game is now the one thing missing.
  box.Write("profile/winhttp.dll", "proxy library");
  fs::remove(game() / "valheim.exe");
  auto noGame = in.PlaceProxy(game());
  ASSERT_FALSE(noGame);
  EXPECT_TRUE(noGame.error().Message().starts_with("game folder: ")) << noGame.error().Message();
  EXPECT_EQ(FilesBelow(game()), std::vector<std::string>{});
}

TEST_F(ProxyTest, WriteIfDifferentInTwoSteps) {
  auto file = box / "game/x.bin";
  // A file that does not exist counts as different, so it is created and the result is true. The
  // same text again gives false.
  auto wrote = writeIfDifferent(file, "one");
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(*wrote);
  wrote = writeIfDifferent(file, "one");
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(*wrote);
  EXPECT_EQ(FilesBelow(game()), (std::vector<std::string>{"valheim.exe", "x.bin"}));

  // The parent folder is not created; its absence is an error, not a reason to make a game folder.
  auto bad = writeIfDifferent(box / "no/such/folder/x.bin", "two");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("game folder: ")) << bad.error().Message();

  // A rename that fails (here onto a folder that holds a file) leaves what is there and removes the
  // temporary file.
  box.Write("game/taken/inside.txt", "kept");
  // The text goes to taken.tavrin-tmp beside the target and is then renamed over it. The rename is
  // the step that fails here, which is why the error names it.
  auto blocked = writeIfDifferent(game() / "taken", "three");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Message().starts_with("game folder: rename ")) << blocked.error().Message();
  EXPECT_EQ(testing::Sandbox::Read(game() / "taken/inside.txt"), "kept");
  EXPECT_FALSE(fs::exists(game() / "taken.tavrin-tmp"));
}


// Only Doorstop 4 brings ".doorstop_version": the configuration file's section, then the library's place
// and name, then that file tell the version; the library found is the one the pack has.
TEST(DoorstopMajorTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // in the profile
    // The expected version, also handed to DoorstopLibrary, so a wrong answer from DoorstopMajor
    // does not upset the library check.
    int major;
    // Relative to the profile; empty when no library is found.
    std::optional<std::string> library;
  };
  // [UnityDoorstop] means 3 and [General] means 4; another section such as [Other] decides nothing
  // and the next sign is asked. A library in doorstop_libs means 3, one at the top means 4. From
  // the version file the leading number counts, with blanks skipped: "  3.3.0 \r\n" gives 3. Text
  // without a number, or a zero as in 0.1, falls back to 4. With both libraries present, version 4
  // takes the one at the top.
  const Case cases[] = {
      {"5.4.2202: doorstop_libs, [UnityDoorstop], no version file",
       {{"doorstop_config.ini", "# comment\n[UnityDoorstop]\nenabled=true\n"}, {"doorstop_libs/libdoorstop_x64.so", "x"}},
       3, "doorstop_libs/libdoorstop_x64.so"},
      {"5.4.2333: libdoorstop.so, [General], .doorstop_version",
       {{"doorstop_config.ini", "[General]\nenabled = true\n"}, {"libdoorstop.so", "x"}, {".doorstop_version", "4.3.0"}},
       4, "libdoorstop.so"},
      {"a Valheim pack's own name", {{"libdoorstopx64.so", "x"}}, 4, "libdoorstopx64.so"},
      {"the section outweighs the version file",
       {{"doorstop_config.ini", "[UnityDoorstop]\n"}, {".doorstop_version", "4.0.0"}, {"doorstop_libs/libdoorstop_x64.so", "x"}},
       3, "doorstop_libs/libdoorstop_x64.so"},
      {"the library outweighs the version file", {{"doorstop_libs/libdoorstop_x64.so", "x"}, {".doorstop_version", "4.0.0"}}, 3,
       "doorstop_libs/libdoorstop_x64.so"},
      {"a config without Doorstop's sections", {{"doorstop_config.ini", "[Other]\n"}, {".doorstop_version", "3.4.0.0"}}, 3, std::nullopt},
      {"the version file alone", {{".doorstop_version", "4.0.0\n"}}, 4, std::nullopt},
      {"blanks around", {{".doorstop_version", "  3.3.0 \r\n"}}, 3, std::nullopt},
      {"nothing tells", {}, 4, std::nullopt},
      {"no number", {{".doorstop_version", "unknown"}}, 4, std::nullopt},
      {"zero", {{".doorstop_version", "0.1"}}, 4, std::nullopt},
      {"both libraries: the version's own first", {{"doorstop_config.ini", "[General]\n"}, {"doorstop_libs/libdoorstop_x64.so", "x"}, {"libdoorstop.so", "x"}},
       4, "libdoorstop.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each row, so that files of one row cannot decide the next.
    testing::Sandbox box;
    // Made by hand because the row without files would otherwise have no profile folder.
    fs::create_directories(box / "profile");
    for (const auto& [file, text] : c.files) box.Write("profile/" + file, text);
    EXPECT_EQ(DoorstopMajor(box / "profile"), c.major);
    const auto library = DoorstopLibrary(box / "profile", c.major);
    // generic_string gives forward slashes on Windows too, to match the table.
    EXPECT_EQ(library ? std::optional(library->generic_string()) : std::nullopt, c.library);
  }
}

// A pack with Doorstop 3 gets its names; under Proton the preloader lies on Wine's drive Z:.
TEST_F(ProxyTest, TheConfigFollowsThePacksDoorstopAndTheDrive) {
  const std::string preloader = core::Utf8FromPath(box / "profile" / "BepInEx" / "core" / "BepInEx.Preloader.dll");
  // Version 3 differs in more than the section: its keys are in camel case, the switch named in
  // the comment is --doorstop-enable, and there is no boot_config_override and no debug part.
  EXPECT_EQ(doorstopConfig(in.Profile, 3),
            "# Written by the Tavrin Plus launcher. Doorstop stays off when Valheim is started from Steam;\r\n"
            "# the launcher switches it on for its own launches with --doorstop-enable true.\r\n"
            "[UnityDoorstop]\r\n"
            "enabled = false\r\n"
            "targetAssembly = " + preloader + "\r\n"
            "redirectOutputLog = false\r\n"
            "ignoreDisableSwitch = false\r\n"
            "dllSearchPathOverride =\r\n");

  // PlaceProxy takes no version; it has to find 3 from this file by itself.
  box.Write("profile/.doorstop_version", "3.4.0.0\n");
  ASSERT_TRUE(in.PlaceProxy(game(), "Z:"));
  EXPECT_EQ(testing::Sandbox::Read(game() / "doorstop_config.ini"), doorstopConfig(in.Profile, 3, "Z:"));
  // The line before builds its expectation with doorstopConfig too, so a mistake there would match
  // itself. This one spells out the text: the drive goes straight before the unchanged path, so
  // /a/b becomes Z:/a/b.
  EXPECT_NE(testing::Sandbox::Read(game() / "doorstop_config.ini").find("targetAssembly = Z:" + preloader + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::install
