/*
 * Checks what the launcher settles from its arguments, build settings and environment. ModeFor
 * picks the normal or the test-bench variant, and its result feeds both BuildConfig and
 * DataFolder, so the bench differs in lock name, manifest address and folder. ScanArgs and
 * ParseKeys are tested with text alone, while the folder tests work inside a sandbox. DataFolder
 * reads the environment when it is called, so the variables must be set before each call.
 */
#include "start.hpp"

#include <gtest/gtest.h>

#include "core/path.hpp"
#include "platform/platform.hpp"
#include "support/env.hpp"
#include "support/sandbox.hpp"

namespace tavrin::launcher {
namespace {

using testing::Sandbox;

TEST(ScanArgs, SwitchesAreMatchedWholeAndCaseSensitively) {
  // A row names only the options it expects to be set; the others keep the defaults of
  // StartOptions.
  struct Case {
    std::vector<std::string> args;
    StartOptions want;
  };
  // The value after --wait-pid must be a whole decimal number up to 2147483647, with an optional
  // plus sign; anything else gives 0. 4294967297 is 2^32 + 1, so it would pass as 1 if it were cut
  // to 32 bits. A later --wait-pid replaces an earlier one even when its value is bad: 5 then x
  // ends as 0. A switch standing where the number belongs still counts as a switch.
  const Case cases[] = {
      {{}, {}},
      {{"--tray", "--stand", "--verify"}, {.tray = true, .stand = true, .verify = true}},
      {{"--verify", "--verify", "--tray"}, {.tray = true, .verify = true}},
      {{"--version"}, {.version = true}},
      {{"--Version", "-version", "--version=1"}, {}},
      {{"--TRAY", "--Stand", "--tray=1", "-tray", "-stand", "--stand=yes", "--standx", "stand"}, {}},
      {{"--wait-pid", "1234"}, {.waitPid = 1234}},
      {{"--wait-pid", "+77", "--tray"}, {.tray = true, .waitPid = 77}},
      {{"--wait-pid", "-5"}, {.waitPid = 0}},
      {{"--wait-pid", "0"}, {.waitPid = 0}},
      {{"--wait-pid", "1"}, {.waitPid = 1}},
      {{"--wait-pid", "2147483647"}, {.waitPid = 2147483647}},
      {{"--wait-pid", "2147483648"}, {.waitPid = 0}},
      {{"--wait-pid", "4294967297"}, {.waitPid = 0}},
      {{"--wait-pid", "12ab"}, {.waitPid = 0}},
      {{"--wait-pid", "--5"}, {.waitPid = 0}},
      {{"--wait-pid", "+-5"}, {.waitPid = 0}},
      {{"--wait-pid", "99999999999999999999"}, {.waitPid = 0}},
      {{"--wait-pid", "abc"}, {.waitPid = 0}},
      {{"--wait-pid", ""}, {.waitPid = 0}},
      {{"--wait-pid"}, {.waitPid = 0}},
      {{"--tray", "--wait-pid"}, {.tray = true}},
      {{"--wait-pid=12"}, {.waitPid = 0}},
      {{"--wait-pid", "5", "--wait-pid", "9"}, {.waitPid = 9}},
      {{"--wait-pid", "5", "--wait-pid", "x"}, {.waitPid = 0}},
      {{"--wait-pid", "--stand"}, {.stand = true, .waitPid = 0}},
  };
  for (const auto& c : cases) {
    auto got = ScanArgs(c.args);
    std::string args;
    // The brackets keep an empty argument visible in a failure: "--wait-pid" followed by "" prints
    // as [--wait-pid][].
    for (const auto& a : c.args) args += "[" + a + "]";
    EXPECT_EQ(got.tray, c.want.tray) << args;
    EXPECT_EQ(got.stand, c.want.stand) << args;
    EXPECT_EQ(got.verify, c.want.verify) << args;
    EXPECT_EQ(got.waitPid, c.want.waitPid) << args;
    EXPECT_EQ(got.version, c.want.version) << args;
  }
}

TEST(Modes, NamesAndConfig) {
  auto normal = ModeFor(false);
  auto stand = ModeFor(true);
  // The two modes need different lock names, or a running bench would count as a running launcher.
  EXPECT_EQ(normal.mutexName, "Local\\TavrinPlusLauncher");
  EXPECT_EQ(stand.mutexName, "Local\\TavrinPlusLauncherStand");
  EXPECT_EQ(stand.title, "Tavrin Plus · стенд");
  auto cfg = BuildConfig(stand);
  EXPECT_TRUE(cfg.SiteURL.ends_with("/"));
  EXPECT_EQ(cfg.ManifestURL, cfg.SiteURL + "modpack-stand/manifest.json");
  EXPECT_EQ(cfg.StatusURL, cfg.SiteURL + "stats.json");
  EXPECT_EQ(cfg.AppID, 892970);
  // The normal address is built on the bench's SiteURL, which also proves that both modes use the
  // same site.
  EXPECT_EQ(BuildConfig(normal).ManifestURL, cfg.SiteURL + "modpack/manifest.json");
}

TEST(ParseKeys, CommaSeparatedLinesOfPublicKeyFiles) {
  const std::string a = TAVRIN_TEST_MANIFEST_KEY;
  const std::string b = "RWTp8YqjlD5iwQxp/eKsgit6+67RJxGMG1Hj1SLuPxSDUUaS5uSLtacV";
  EXPECT_TRUE(ParseKeys("")->empty()) << "no key built in: manifests are taken unsigned";
  auto one = ParseKeys(a);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->at(0).id, sign::ParsePublicKey(a)->id);
  auto two = ParseKeys(a + "," + b);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(two->at(1).IdText(), "C1623E94A38AF1E9");
  // One bad item fails the whole list, even beside a good key: an empty item at either end, a
  // wrong separator, or a key without its first character.
  for (const std::string& bad : {a + ",", "," + a, a + ";" + b, a.substr(1)}) EXPECT_FALSE(ParseKeys(bad)) << bad;
}

TEST(DataFolder, EmptyLocalAppDataFallsBackToTheUserProfile) {
  testing::SandboxUser user;
  user.env.Set("LOCALAPPDATA", "");
  user.env.Set("USERPROFILE", core::Utf8FromPath(user.box / "Users" / "ragnar"));
  EXPECT_EQ(DataFolder(ModeFor(false)), user.box / "Users" / "ragnar" / "AppData" / "Local" / "TavrinPlus");
  const fs::path ivan = user.box / core::PathFromUtf8("Users/Иван/AppData/Local");
  // USERPROFILE is still set here, so this also shows that a filled LOCALAPPDATA wins over it.
  user.env.Set("LOCALAPPDATA", core::Utf8FromPath(ivan));
  EXPECT_EQ(DataFolder(ModeFor(true)), ivan / "TavrinPlusStand");
}

TEST(StandSaveDir, MadeWithoutBlanksRefusedWithBlanks) {
  Sandbox box;
  auto ok = standSaveDir(box / "TavrinPlusStand");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, box / "TavrinPlusStand" / "save");
  EXPECT_TRUE(std::filesystem::is_directory(*ok));
  // A path with a blank takes its short form where the volume has short names (Windows), and is refused
  // where it has none.
  const fs::path blankDir = box / "with blank" / "TavrinPlusStand";
  // This call comes before the short-name query because nothing else here creates the folder, and
  // Windows gives short names only for existing paths.
  auto blank = standSaveDir(blankDir);
  auto shortName = platform::ShortPathName(blankDir / "save");
  ASSERT_TRUE(shortName) << shortName.error().Message();
  if (core::Utf8FromPath(*shortName).find(' ') == std::string::npos) {
    ASSERT_TRUE(blank) << blank.error().Message();
    EXPECT_EQ(*blank, *shortName);
  } else {
    ASSERT_FALSE(blank);
    // The error names the long path that was asked for.
    EXPECT_EQ(blank.error().Message(), core::Utf8FromPath(blankDir / "save") + ": the short name still has spaces");
  }
}

}  // namespace
}  // namespace tavrin::launcher
