/*
 * Checks the launcher's application object end to end: how errors map to codes, how its journal is
 * written, capped and rotated, and how settings, the autostart entry, characters and the password
 * behave. Most tests build a real App over a sandboxed user's folder through the fixture, then
 * compare what its getters return with what landed on disk or in the autostart entry. An App
 * writes two journal lines as it starts, and several counts below rest on that. Where one App
 * follows another on the same folder, the second starts from what the first one saved.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "autostart/autostart.hpp"
#include "core/files.hpp"
#include "core/path.hpp"
#include "platform/platform.hpp"
#include "support/env.hpp"
#include "support/sandbox.hpp"
#include "support/signing.hpp"
#include "support/system.hpp"

namespace tavrin::app {
namespace {

using testing::Sandbox;

// Both addresses point at the loopback interface, so a request made by a test stays on this
// machine. No manifest keys and no SaveDir are set; tests that need them add them to their copy.
Config testConfig() { return Config{.Version = "1.2.2", .ManifestURL = "http://127.0.0.1:1/modpack/manifest.json", .SiteURL = "http://127.0.0.1:1/"}; }

// The order of the members matters: root is built from user.box, so user must be declared first.
// An App held by a test body is destroyed before the fixture, while its folder still exists.
struct AppTest : ::testing::Test {
  testing::SandboxUser user;
  fs::path root = user.box / "data" / "TavrinPlus";

  // A failed start is recorded with its error text but doesn't stop the test: the caller gets a
  // null pointer and would crash on its first use.
  std::unique_ptr<App> start() {
    auto a = App::New(root, testConfig());
    EXPECT_TRUE(a) << (a ? "" : a.error().Message());
    return a ? std::move(*a) : nullptr;
  }
};

TEST(ErrorCode, ByCodeThenByTextInOrder) {
  struct Case {
    core::Error err;
    std::string code;
  };
  // An explicit code survives any wrapping, as the second case shows with two layers. Without one
  // the text decides: a checksum mismatch wrapped in "install" gives "checksum", so that word
  // outranks the install prefix. "steam:" counts only at the beginning, hence no code for "x
  // steam:", and unmatched text gives an empty code.
  const Case cases[] = {
      {UserError("no_game", "Steam or Valheim not found"), "no_game"},
      {UserError("game_running", "x").Wrap("install").Wrap("steam"), "game_running"},
      {core::Error("steam: no Steam path"), "steam"},
      {core::Error("manifest: HTTP 404 Not Found"), "manifest"},
      {core::Error("a-b-1.0: checksum mismatch").Wrap("install"), "checksum"},
      {core::Error("mod-1.0: open: denied").Wrap("install"), "install"},
      {core::Error("update: HTTP 500 Internal Server Error"), ""},
      {core::Error("steam checksum"), "checksum"},
      {core::Error("x steam:"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(errorCode(c.err), c.code) << c.err.Message();
}

// Arguments arrive as text, so %d takes "2" as it is. %% uses up no argument, %q adds quotes and
// escapes inner ones, and a verb without an argument leaves a visible marker instead of failing.
TEST(Journal, FillFormatFillsVerbsInOrder) {
  EXPECT_EQ(FillFormat("%s: attempt %d/%d in %s (%v)", {"pkg", "2", "6", "4s", "boom"}), "pkg: attempt 2/6 in 4s (boom)");
  EXPECT_EQ(FillFormat("100%% of %q", {"a\"b"}), "100% of \"a\\\"b\"");
  EXPECT_EQ(FillFormat("%s and %s", {"one"}), "one and %!s(MISSING)");
  EXPECT_EQ(ArgText(42), "42");
  EXPECT_EQ(ArgText(std::int64_t{-7}), "-7");
  EXPECT_EQ(ArgText(core::Error("bad")), "bad");
}

TEST_F(AppTest, StartLineGoesToFileAndMemoryButNotToTheDefaultSink) {
  auto a = start();
  auto log = a->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Key, "start");
  const std::string os = platform::OsName();
  EXPECT_EQ(log[0].Line, "launcher 1.2.2 start (" + os + "/amd64)");
  EXPECT_EQ(log[0].Args, (std::vector<std::string>{"1.2.2", os, "amd64"}));
  std::string file = Sandbox::Read(root / "launcher.log");
  // The whole file must match, so it holds exactly two lines. The system's name goes into the
  // pattern unescaped and must therefore contain no regex characters.
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d launcher 1\.2\.2 start \()" + os +
                                                    R"(/amd64\)\n.* manifests are not checked: this build carries no signing key\n)")))
      << file;
  // Position 1 is right after the opening brace: the timestamp has to be the first field of the
  // JSON.
  EXPECT_EQ(core::Dump(ToJson(log[0])).find("\"ts\":"), 1u);
  EXPECT_EQ(log[1].Key, "manifest_unchecked");
}

// Every start says whether manifests are checked, for which channel and with which keys.
TEST_F(AppTest, StartSaysWhichKeysCheckTheManifest) {
  auto cfg = testConfig();
  cfg.Channel = "stand";
  for (const auto* name : {"the test build", "a second key"}) cfg.ManifestKeys.push_back(*sign::ParsePublicKey(testing::SigningKey(name).PublicKey()));
  auto a = App::New(root, cfg);
  ASSERT_TRUE(a);
  auto log = (*a)->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].Key, "manifest_keys");
  // Key ids are listed in the order of the configuration, not sorted.
  EXPECT_EQ(log[1].Line, "manifests of the channel stand are checked: signed by key " + cfg.ManifestKeys[0].IdText() + ", " +
                             cfg.ManifestKeys[1].IdText());
}

TEST_F(AppTest, JournalKeepsTheNewest600AndCallsTheSinkWithoutItsLock) {
  auto a = start();
  std::atomic<int> events{0};
  // Set after the start, so the two starting lines never reach this sink and only the loop's lines
  // are counted.
  a->SetEmitter([&](const std::string& type, const core::OrderedJson& payload) {
    if (type == "chat_state") return;  // the chat client reports that no password is set
    EXPECT_EQ(type, "log");
    EXPECT_FALSE(a->Log().empty());  // would deadlock if the journal lock were held
    EXPECT_TRUE(payload.contains("line"));
    ++events;
  });
  for (int i = 2; i <= 601; ++i) a->logf("n", "line %d", i);  // the "start" line is line 1
  auto log = a->Log();
  ASSERT_EQ(log.size(), 600u);
  EXPECT_EQ(log.front().Line, "line 2");
  EXPECT_EQ(log.back().Line, "line 601");
  EXPECT_EQ(events, 600);
  LogLine noKey{.TS = 5, .Line = "x"};
  // An empty key and empty arguments are left out of the JSON altogether.
  EXPECT_EQ(core::Dump(ToJson(noKey)), R"({"ts":5,"line":"x"})");
}

TEST_F(AppTest, JournalRotatesOnlyAboveTwoMebibytes) {
  // Tests both sides of the limit: a file of exactly that size stays, one byte more moves it to
  // launcher.log.1.
  for (std::uintmax_t size : {App::kJournalRotateAbove, App::kJournalRotateAbove + 1}) {
    fs::remove_all(root);
    fs::create_directories(root);
    user.box.Write(root / "launcher.log", std::string(size, 'x'));
    auto a = start();
    bool rotated = size > App::kJournalRotateAbove;
    EXPECT_EQ(fs::exists(root / "launcher.log.1"), rotated) << size;
    if (rotated) {
      EXPECT_EQ(fs::file_size(root / "launcher.log.1"), size);
    }
    auto now = fs::file_size(root / "launcher.log");
    // After a rotation the new file holds just the starting lines, well under 1000 bytes;
    // otherwise they are appended and the old file grows.
    EXPECT_EQ(rotated ? now < 1000 : now > size, true) << size;
  }
}

TEST_F(AppTest, NewFailsWhenTheDataFolderCannotBeMade) {
  // A regular file stands where the parent folder should be, so no directory can be created
  // beneath it.
  user.box.Write("blocker", "a file where a folder should be");
  auto a = App::New(user.box / "blocker" / "TavrinPlus", testConfig());
  ASSERT_FALSE(a);
}

TEST_F(AppTest, SetSettingFollowsItsTableAndAlwaysSaves) {
  auto a = start();
  using core::Json;
  struct Step {
    std::string key;
    Json value;
    std::function<bool(const Settings&)> expect;
  };
  // The steps share one App, so their order matters: each starts from the state the last one left.
  // For switches anything but a true boolean means off, so "yes" clears autoplay. autoupdate is
  // stored inverted, which makes the text "true" turn ManualUpdate on. Optional mods are kept only
  // while on: switching Never-On off adds no entry, and "on" as text removes Voice-Chat. Keys are
  // case-sensitive.
  const Step steps[] = {
      {"lang", "en", [](const Settings& s) { return s.Lang == "en"; }},
      {"lang", "EN", [](const Settings& s) { return s.Lang == "en"; }},
      {"lang", 1, [](const Settings& s) { return s.Lang == "en"; }},
      {"lang", "ru", [](const Settings& s) { return s.Lang == "ru"; }},
      {"autoplay", true, [](const Settings& s) { return s.Autoplay; }},
      {"autoplay", "yes", [](const Settings& s) { return !s.Autoplay; }},
      {"close", true, [](const Settings& s) { return s.Close; }},
      {"close", nullptr, [](const Settings& s) { return !s.Close; }},
      {"character", "Ragnar", [](const Settings& s) { return s.Character == "Ragnar"; }},
      {"character", 5, [](const Settings& s) { return s.Character.empty(); }},
      {"autoupdate", false, [](const Settings& s) { return s.ManualUpdate; }},
      {"autoupdate", true, [](const Settings& s) { return !s.ManualUpdate; }},
      {"autoupdate", "true", [](const Settings& s) { return s.ManualUpdate; }},
      {"optional:Voice-Chat", true, [](const Settings& s) { return s.Optional.size() == 1 && s.Optional.at("Voice-Chat"); }},
      {"optional:Never-On", false, [](const Settings& s) { return s.Optional.size() == 1; }},
      {"optional:", true, [](const Settings& s) { return s.Optional.contains(""); }},
      {"optional:Voice-Chat", "on", [](const Settings& s) { return !s.Optional.contains("Voice-Chat"); }},
      {"Autoplay", true, [](const Settings& s) { return !s.Autoplay; }},
      {"unknown", true, [](const Settings& s) { return !s.Autoplay; }},
  };
  for (const auto& step : steps) {
    // Removed before each step, so that its presence afterwards proves this very call saved, even
    // for an unknown key.
    fs::remove(root / "settings.json");
    a->SetSetting(step.key, step.value);
    EXPECT_TRUE(step.expect(a->Settings())) << step.key << " = " << step.value.dump();
    EXPECT_TRUE(fs::exists(root / "settings.json")) << "every call saves: " << step.key;
  }
}

TEST_F(AppTest, AutostartSettingWritesAndRemovesTheEntry) {
  auto a = start();
  a->SetSetting("autostart", true);
  auto entry = testing::RunEntryText("TavrinPlus");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("--tray"), std::string::npos);
  a->SetSetting("autostart", false);
  EXPECT_FALSE(testing::RunEntryText("TavrinPlus"));
  EXPECT_FALSE(a->Settings().Autostart);
  for (const auto& line : a->Log()) EXPECT_NE(line.Key, "autostart_err") << line.Line;
}

TEST_F(AppTest, AutostartEntryIsRefreshedAtStartInNormalModeOnly) {
  { start()->SetSetting("autostart", true); }
  // Removes the entry behind the App's back while settings.json still has autostart on, so a later
  // start has a reason to write it again.
  ASSERT_TRUE(autostart::Set(false, "any"));
  auto stand = testConfig();
  // A SaveDir is what puts the App into test-bench mode.
  stand.SaveDir = core::Utf8FromPath(user.box / "save");
  ASSERT_TRUE(App::New(root, stand));
  EXPECT_FALSE(testing::RunEntryText("TavrinPlus")) << "test-bench mode leaves the entry alone";
  start();
  EXPECT_TRUE(testing::RunEntryText("TavrinPlus")) << "normal mode writes it again";
  ASSERT_TRUE(autostart::Set(false, "any"));
}

TEST(Autostart, OnTwiceOffAndOffAgain) {
  testing::SandboxUser user;
  const std::string exe = "/opt/Tavrin Plus/launcher";
  // The path contains a space, so it must be quoted, with the flag outside the quotes.
  EXPECT_EQ(autostart::CommandLine(exe), "\"/opt/Tavrin Plus/launcher\" --tray");
  ASSERT_TRUE(autostart::Set(true, exe));
  auto first = testing::RunEntryText("TavrinPlus");
  ASSERT_TRUE(first);
  ASSERT_TRUE(autostart::Set(true, exe));
  EXPECT_EQ(testing::RunEntryText("TavrinPlus"), first);
  ASSERT_TRUE(autostart::Set(false, exe));
  EXPECT_FALSE(testing::RunEntryText("TavrinPlus"));
  EXPECT_TRUE(autostart::Set(false, exe)) << "removing a missing entry succeeds";
  EXPECT_FALSE(autostart::Set(true, "")) << "an unknown executable is never registered";
  EXPECT_FALSE(testing::RunEntryText("TavrinPlus"));
}

TEST_F(AppTest, CharactersComeFromTheLaunchersOwnFolderAndNeedALocatedGame) {
  auto cfg = testConfig();
  cfg.SaveDir = core::Utf8FromPath(user.box / "save");
  auto a = App::New(root, cfg);
  ASSERT_TRUE(a);
  user.box.Write("save/characters_local/tavrin/ragnar.fch", "x");
  user.box.Write("save/characters_local/tavrin/astrid.fch", "x");
  // The files were written after the App was made, in the other order: the folder is read on
  // demand, and the names come back sorted and without their extension.
  EXPECT_EQ((*a)->Characters(), (std::vector<std::string>{"astrid", "ragnar"}));
  (*a)->migrateCharacters(core::Context::Background());
  EXPECT_EQ((*a)->Log().size(), 2u) << "no located game: no request, no journal line after the start's";
}

TEST_F(AppTest, PasswordIsTrimmedAndBlankClearsIt) {
  auto a = start();
  a->SetPassword("  hunter2 \t");
  EXPECT_EQ(a->Settings().Password, "hunter2");
  // Pasted with Unicode white space around it: no-break space, ideographic space, NEL, line separator.
  a->SetPassword("\xC2\xA0\xE3\x80\x80hunter 2\xC2\x85\xE2\x80\xA8\xC2\xA0");
  // Only the ends are trimmed; the space inside the password stays.
  EXPECT_EQ(a->Settings().Password, "hunter 2");
  a->SetPassword("   ");
  EXPECT_EQ(a->Settings().Password, "");
}

}  // namespace
}  // namespace tavrin::app
