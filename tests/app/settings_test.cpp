/*
 * Drives the launcher's settings through a real file in a sandboxed data folder. The tests write
 * through one app's setters or plant the file by hand, then read back the raw text or the settings
 * of an app started on the same folder. Setters save at once, so the file can be inspected while
 * the app still lives or after it is gone.
 */
#include "app/settings_test.hpp"

#include "core/base64.hpp"
#include "support/system.hpp"

namespace tavrin::app {
namespace {

using testing::Sandbox;

TEST_F(SettingsTest, RoundTripKeepsEveryFieldWithThePasswordProtected) {
  Settings before;
  {
    auto a = start();
    a->SetSetting("lang", "en");
    a->SetSetting("autoplay", true);
    a->SetSetting("character", "Ragnar");
    a->SetSetting("autoupdate", false);
    a->SetSetting("optional:b-pack", true);
    a->SetSetting("optional:a-pack", true);
    a->SetSetting("game_build", "native");
    a->SetPassword("s3cret-pass");
    // Taken out of the block because the app ends with it; the second start below has only the
    // file to load from.
    before = a->Settings();
  }
  std::string text = file();
  EXPECT_EQ(text.find("s3cret-pass"), std::string::npos) << text;
  // One-space indentation, keys in the fixed order, optional names sorted.
  std::vector<std::string> keys = {"\"lang\"", "\"autoplay\"", "\"close\"", "\"password\"", "\"character\"", "\"autostart\"",
                                   "\"manual_update\"", "\"skipped_build\"", "\"optional\"", "\"a-pack\"", "\"b-pack\"",
                                   "\"game_build\""};
  // Each search resumes at the previous hit, so a key written too early is not found and fails the
  // test. Keys never set here, such as "close", must be in the file too.
  size_t at = 0;
  for (const auto& key : keys) {
    auto found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in order in\n" << text;
    at = found;
  }
  EXPECT_EQ(text.rfind("{\n \"lang\": \"en\",\n \"autoplay\": true,", 0), 0u) << text;
  if (testing::kModeBits) {
    EXPECT_EQ(fs::status(root / "settings.json").permissions() & fs::perms::all, fs::perms(0600));
  }

  auto again = start();
  EXPECT_EQ(again->Settings(), before);
}

TEST_F(SettingsTest, PlainPasswordIsTakenAndRewrittenProtectedAtOnce) {
  // "close" and "y" hold strings where booleans belong, so "close" keeps its default and "y" is
  // dropped while "x" stays.
  user.box.Write(root / "settings.json", R"({"lang":"de","password":"plain-pw","close":"yes","extra":1,"optional":{"x":true,"y":"no"}})");
  auto a = start();
  auto s = a->Settings();
  EXPECT_EQ(s.Password, "plain-pw");
  EXPECT_EQ(s.Lang, "de") << "a value read from the file is taken as it is";
  EXPECT_FALSE(s.Close) << "a member of the wrong type is ignored";
  EXPECT_EQ(s.Optional, (std::map<std::string, bool>{{"x", true}}));
  std::string text = file();
  EXPECT_EQ(text.find("plain-pw"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(kProtectedPrefix)), std::string::npos) << text;
}

TEST_F(SettingsTest, UnreadableProtectedPasswordCountsAsNone) {
  {
    auto a = start();
    a->SetPassword("pw");
  }
  // Protected for another user or key: stored bytes that this user's key does not open.
  std::string text = file();
  const auto at = text.find(std::string(kProtectedPrefix));
  ASSERT_NE(at, std::string::npos) << text;
  const auto end = text.find('"', at);
  // Only the text between the prefix and the closing quote is swapped, for well-formed Base64, so
  // the JSON still parses and the failure is confined to opening the password.
  text.replace(at, end - at, std::string(kProtectedPrefix) + core::Base64Encode(std::string(64, 'x')));
  user.box.Write(root / "settings.json", text);
  auto a = start();
  EXPECT_EQ(a->Settings().Password, "");
}

TEST_F(SettingsTest, BrokenFileLeavesTheDefaults) {
  // "[1,2]" parses but is not an object.
  for (std::string text : {"{not json", "[1,2]", ""}) {
    user.box.Write(root / "settings.json", text);
    EXPECT_EQ(start()->Settings(), Settings{}) << text;
  }
}

TEST_F(SettingsTest, FailedSaveIsJournalledAndKeptInMemory) {
  auto a = start();
  fs::create_directories(root / "settings.json");  // a folder in the way makes every save fail
  a->SetSetting("autoplay", true);
  EXPECT_TRUE(a->Settings().Autoplay);
  auto log = a->Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Key, "settings_err");
  EXPECT_EQ(log.back().Line.rfind("settings: ", 0), 0u);
}

}  // namespace
}  // namespace tavrin::app
