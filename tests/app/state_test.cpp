// The state snapshot: every key in order with its defaults, and the lookups behind it.

#include <gmock/gmock.h>

#include "app/flow.hpp"
#include "platform/platform.hpp"
#include "support/system.hpp"

namespace tavrin::app {
namespace {

using testing::Sandbox;

using StateTest = Flow;

// ElementsAre compares position by position, so a key that is added, dropped or moved in the
// snapshot fails here even when its value is right.
TEST_F(StateTest, FreshDataFolderGivesEveryKeyInOrder) {
  auto state = ToJson(app->GetState());
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("version", "profile", "cache_mb", "password_set", "password", "settings", "site",
                                           "host", "port", "update", "characters", "map_url", "map_url_en", "chat_url",
                                           "voice", "verify_on_boot", "first_run", "previous_build", "can_rollback", "packaged", "os"));
  // The link checks below append their tails straight to this base, so it has to end in a slash
  // for them to be proper paths.
  const std::string base = site.SiteURL();
  EXPECT_EQ(state["version"], "1.2.2");
  EXPECT_EQ(state["profile"], platform::DisplayPath(root / "profile"));
  EXPECT_EQ(state["os"], platform::OsName());
  EXPECT_EQ(state["cache_mb"], 0.0);
  EXPECT_EQ(state["password_set"], false);
  EXPECT_EQ(state["password"], "");
  EXPECT_EQ(core::Dump(state["settings"]),
            R"({"autoplay":false,"autostart":false,"autoupdate":true,"character":"","close":false,"lang":"ru","optional":{}})");
  EXPECT_EQ(state["site"], base);
  EXPECT_EQ(state["host"], kDefaultHost);
  EXPECT_EQ(state["port"], 2456);
  EXPECT_EQ(state["update"], "");
  // Null rather than an empty array: with no character files to list, the page can tell "unknown"
  // from a list.
  EXPECT_TRUE(state["characters"].is_null());
  EXPECT_EQ(state["map_url"], base + "map/");
  EXPECT_EQ(state["map_url_en"], base + "map-en/");
  EXPECT_EQ(state["chat_url"], base + "chat/v1/");
  EXPECT_EQ(core::Dump(state["voice"]), R"({"kind":"pilot","pkg":"MARDU-ValheimVoiceChat"})");
  EXPECT_EQ(state["verify_on_boot"], false);
  EXPECT_EQ(state["first_run"], true);
  EXPECT_EQ(state["previous_build"], "");
  EXPECT_EQ(state["can_rollback"], false);
}

TEST_F(StateTest, SettingsPasswordCharactersAndCacheShow) {
  // The spaces around the password are trimmed on the way in; the snapshot shows "skal".
  app->SetPassword("  skal  ");
  app->SetSetting("optional:Voice-Chat", true);
  app->SetSetting("autoupdate", false);
  // Set on the old instance so that the last check can show that a newly made one starts without
  // it.
  app->SetVerifyOnBoot();
  // 1048576 + 524288 bytes are 1.5 MB of 1048576 bytes: the sum goes into subfolders and counts an
  // unfinished ".part" file too.
  user.box.Write(root / "cache" / "a.zip", std::string(1048576, 'x'));
  user.box.Write(root / "cache" / "sub" / "b.zip.part", std::string(524288, 'x'));
  // No sync has located the game yet: its data folder is that of the build the system's Steam installs.
  user.box.Write(steam.GameData(testing::DefaultBuild()) / "characters_local/tavrin/bjorn.fch", "x");
  // Written after bjorn yet expected before it: the list is sorted and drops the ".fch" ending.
  user.box.Write(steam.GameData(testing::DefaultBuild()) / "characters_local/tavrin/astrid.fch", "x");
  // An optional package stored as false is not shown.
  auto settings = core::ParseJson(Sandbox::Read(root / "settings.json"));
  (*settings)["optional"]["Off-Package"] = false;
  // The edit goes to disk before the next instance is made, because that instance reads its
  // settings, password included, from this file.
  user.box.Write(root / "settings.json", core::Dump(*settings, 1));
  app = make();

  auto state = ToJson(app->GetState());
  EXPECT_EQ(state["password_set"], true);
  EXPECT_EQ(state["password"], "skal");
  EXPECT_EQ(core::Dump(state["settings"]["optional"]), R"({"Voice-Chat":true})");
  EXPECT_EQ(state["settings"]["autoupdate"], false);
  EXPECT_DOUBLE_EQ(state["cache_mb"].get<double>(), 1.5);
  EXPECT_EQ(core::Dump(state["characters"]), R"(["astrid","bjorn"])");
  EXPECT_EQ(state["verify_on_boot"], false) << "a new start has not been asked to verify";
}

TEST_F(StateTest, RollbackOfferNeedsTheOldBuildBesideTheExecutable) {
  const fs::path exe = user.box / "bin" / "TavrinPlusLauncher";
  user.box.Write(exe, "build");
  app->SetExePath(u8(exe));
  struct Case {
    bool old, json;
    const char* previous;
    bool can;
  };
  // The ".old" file alone decides whether a rollback is offered. The JSON file merely adds the
  // version, and without the old build that version is not shown either.
  for (const Case& c : {Case{false, false, "", false}, Case{false, true, "", false}, Case{true, false, "", true},
                        Case{true, true, "1.2.1", true}}) {
    // Files of the previous case would leak into this one; removing a file that does not exist is
    // no error.
    fs::remove(suffixed(exe, ".old"));
    fs::remove(root / "launcher-old.json");
    if (c.old) user.box.Write(suffixed(exe, ".old"), "old build");
    if (c.json) user.box.Write(root / "launcher-old.json", R"({"at": 1, "version": "1.2.1"})");
    auto state = ToJson(app->GetState());
    EXPECT_EQ(state["previous_build"], c.previous) << c.old << c.json;
    EXPECT_EQ(state["can_rollback"], c.can) << c.old << c.json;
  }
  user.box.Write(root / "launcher-old.json", "{not json");
  EXPECT_EQ(app->previousBuild(), "");
  // The ".old" file of the last case is still on disk, so the refusal comes from the empty path
  // alone.
  app->SetExePath("");
  EXPECT_FALSE(app->canRollback());
}

// The expected sum is 1024 + 3072 = 4096 bytes. Following the directory link would add the 8192
// bytes of "elsewhere", and a missing folder counts as 0 instead of failing.
TEST(DirSize, SumsFilesAndSkipsWhatItCannotRead) {
  Sandbox box;
  EXPECT_EQ(dirSizeMB(box / "missing"), 0.0);
  box.Write("d/a", std::string(1024, 'a'));
  box.Write("d/e/f/b", std::string(3072, 'b'));
  box.Write("elsewhere/big", std::string(8192, 'c'));
  if (testing::kSymlinks) {
    fs::create_symlink(box / "nowhere", box / "d" / "dangling");
    fs::create_directory_symlink(box / "elsewhere", box / "d" / "e" / "linked");  // not entered
  }
  EXPECT_DOUBLE_EQ(dirSizeMB(box / "d"), 4096.0 / 1048576.0);
}

}  // namespace
}  // namespace tavrin::app
