// The sync against the fake site and a sandboxed Steam: from nothing to ready, up to date, offline,
// verify, the running-game guard, a checksum failure, optional packages and the reinstall.

#include <gmock/gmock.h>


#include "app/flow.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "platform/platform.hpp"
#include "support/process.hpp"

namespace tavrin::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Sandbox;

// A process whose executable is named "valheim.exe", for the running-game guard.
struct RunningGame {
  testing::Child child;
  explicit RunningGame(const fs::path& dir)
      : child({copy(dir), "sleep", "60000"}, {}, dir / "game.err") {
    // Starting a process does not make it visible at once. Without this wait a sync could pass the
    // guard before the game is found.
    EXPECT_TRUE(testing::WaitUntil([] { return gameRunning(); })) << "the stand-in game did not show up";
  }
  static std::string copy(const fs::path& dir) {
    fs::create_directories(dir);
    // The guard goes by the executable's name, so the helper is copied under that name instead of
    // being run from its own place.
    fs::copy_file(helperPath, dir / "valheim.exe", fs::copy_options::overwrite_existing);
    return u8(dir / "valheim.exe");
  }
};

using SyncTest = Flow;

TEST_F(SyncTest, FirstSyncFromNothingToReady) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();

  // The first status reports the game folder and the other five are the stages checked below;
  // "ready" comes last.
  EXPECT_THAT(events.Types(), ElementsAre("status", "status", "status", "status", "status", "status", "ready"));
  auto status = events.Of("status");
  EXPECT_EQ(core::Dump(status[0]), core::Dump(core::OrderedJson{
                                       {"game", {{"dir", platform::DisplayPath(steam.gameDir)}, {"build", "20185612"}, {"version", ""}}},
                                       {"fraction", 0.02}}));
  std::vector<std::string> stages;
  // Starts at 1 because the first status describes the game and has no kind, name or version to
  // read.
  for (std::size_t i = 1; i < status.size(); ++i) {
    // The final stage has an empty name and version, so it joins up as "done" followed by two
    // spaces.
    stages.push_back(status[i]["kind"].get<std::string>() + " " + status[i]["name"].get<std::string>() + " " +
                     status[i]["version"].get<std::string>());
    EXPECT_EQ(status[i]["done"], false);
    // The first status stood at 0.02, so the stages begin beyond it; the last one has to reach
    // 1.0.
    EXPECT_GE(status[i]["fraction"].get<double>(), 0.05);
  }
  EXPECT_THAT(stages, ElementsAre("loader BepInEx 5.4.2202", "mod Alpha-One 1.0.0", "mod Beta-Two 2.1.0", "configs configs 7", "done  "));
  EXPECT_DOUBLE_EQ(status.back()["fraction"].get<double>(), 1.0);

  auto ready = events.Of("ready").at(0);
  EXPECT_EQ(ready["count"], "2 / 2");
  EXPECT_EQ(ready["offline"], false);
  EXPECT_EQ(ready["manifest"]["modpack"]["version"], "40");
  EXPECT_EQ(ready["game"]["dir"], platform::DisplayPath(steam.gameDir));
  if (platform::OsName() == "linux") {
    EXPECT_THAT(ready["game"]["dir"].get<std::string>(), ::testing::StartsWith("~/")) << "the library lies in the home folder";
  }
  EXPECT_GT(ready["profile_mb"].get<double>(), 0);
  EXPECT_EQ(core::Dump(ready["changes"]),
            R"({"installed":[{"name":"Alpha-One","title":"Alpha-One","to":"1.0.0"},{"name":"Beta-Two","title":"Beta-Two","to":"2.1.0"}]})");
  // The "get" entries are left out, so the list fixes the order of the sync's own steps without
  // depending on how many downloads they took.
  std::vector<std::string> keys;
  for (const auto& k : events.Keys())
    if (k != "get") keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("game", "manifest", "loader", "installed", "installed", "configs", "doorstop", "changes", "sync_done"));
  auto logs = events.Of("log");
  EXPECT_EQ(logs[1]["line"], "manifest 40: 2 client packages (0 optional on), configs 7");
  EXPECT_EQ(logs.back()["line"], "sync done: 2 client packages, pack 40");

  // The files of a sync: the cached manifest, the changes, the proxy in the game folder.
  auto cached = app->cachedManifest();
  // The manifest has to be readable from disk after the sync: an offline sync works from this
  // copy.
  ASSERT_TRUE(cached) << cached.error().Message();
  EXPECT_EQ(cached->Modpack.Version, "40");
  auto changes = core::ParseJson(Sandbox::Read(profileFile("tavrin-changes.json")));
  ASSERT_TRUE(changes);
  EXPECT_EQ((*changes)["pack"], "40");
  EXPECT_EQ((*changes)["changes"]["installed"].size(), 2u);
  EXPECT_EQ(Sandbox::Read(steam.gameDir / "winhttp.dll"), testing::ProxyLibraryBytes(4));
  EXPECT_THAT(Sandbox::Read(steam.gameDir / "doorstop_config.ini"), HasSubstr("BepInEx.Preloader.dll"));
  EXPECT_EQ(Sandbox::Read(profileFile("BepInEx/plugins/Alpha-One/One.dll")), "code of Alpha-One 1.0.0");

  // The snapshot now names the manifest's server.
  auto state = ToJson(app->GetState());
  // Before the sync this was the built-in default host; now it comes from the manifest.
  EXPECT_EQ(state["host"], "127.0.0.1");
  EXPECT_EQ(state["first_run"], false);
}

TEST_F(SyncTest, UpToDateSyncChangesNothing) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  // Moved back an hour so that a rewrite would show as a different time even on a file system with
  // coarse time stamps.
  fs::last_write_time(profileFile("BepInEx/plugins/Alpha-One/One.dll"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = fs::last_write_time(profileFile("BepInEx/plugins/Alpha-One/One.dll"));
  // Taken after the first sync, so the difference below counts just the requests of the second.
  const int requests = site.Files().TotalRequests();
  events.Clear();

  ASSERT_EQ(syncNow(), "ready") << lastError();
  // Two statuses instead of six: the game and the final "done", with no stage for the loader,
  // packages or configs.
  EXPECT_THAT(events.Types(), ElementsAre("status", "status", "ready"));
  EXPECT_EQ(events.Of("status")[1]["kind"], "done");
  EXPECT_EQ(core::Dump(events.Of("ready")[0]["changes"]), "{}");
  EXPECT_THAT(events.Keys(), ElementsAre("game", "manifest", "sync_done"));
  EXPECT_EQ(site.Files().TotalRequests(), requests + 1) << "only the manifest is fetched";
  EXPECT_EQ(fs::last_write_time(profileFile("BepInEx/plugins/Alpha-One/One.dll")), before);
}

// The profile is counted file by file only after a sync that changed what the installer records; an
// up-to-date sync, also in a later start, gives the size counted then.
TEST_F(SyncTest, TheProfileSizeIsCountedWhenTheInstallChangedAndKeptOtherwise) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  const double first = events.Of("ready").back()["profile_mb"].get<double>();
  EXPECT_GT(first, 0);
  // 2 << 20 bytes are 2 MB, added without the installer knowing. The next sync has nothing to
  // install, so it still reports the old size.
  user.box.Write(profileFile("BepInEx/LogOutput.log"), std::string(2 << 20, 'x'));

  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(events.Of("ready").back()["profile_mb"].get<double>(), first);
  // The old instance is destroyed before the new one is made, so the two do not work in the same
  // data folder at once, and the size can only come from disk.
  app.reset();
  app = make();
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(events.Of("ready").back()["profile_mb"].get<double>(), first) << "kept across starts";

  pack.mods.push_back(mod("Gamma-Three", "3.0.0"));
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  // The new package changes the install and forces a count, which now takes in the 2 MB log as
  // well; hence at least 2 more than before.
  EXPECT_GE(events.Of("ready").back()["profile_mb"].get<double>(), first + 2) << "counted again, the log with it";

  // A record that cannot be read is counted again, never trusted.
  user.box.Write(root / "profile-size.json", "{\"state\":");
  // Removing the log makes a fresh count visible: a size kept from the last sync would be at least
  // first + 2, a new one is below first + 1.
  fs::remove(profileFile("BepInEx/LogOutput.log"));
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_LT(events.Of("ready").back()["profile_mb"].get<double>(), first + 1);
}

TEST_F(SyncTest, OfflineGoesOnWithACompleteProfileOnly) {
  // The site knows a character of the player's Steam account: an online sync copies it.
  const std::string id = "76561198000000002";
  user.box.Write(steam.steamDir / "config" / "loginusers.vdf", "\"users\" { \"" + id + "\" { \"MostRecent\" \"1\" } }");
  // The site lists characters under the SHA-256 of the Steam id, not under the id itself, so the
  // reply must be built from the same id as the login file.
  site.ServeCharacters(R"({"accounts": {")" + core::Sha256Hex(id) + R"(": ["Ragnar"]}})");
  // The file name is lower case while the site says "Ragnar"; the two still have to match for the
  // "characters" step below.
  user.box.Write(steam.GameData() / "characters_local/ragnar.fch", "viking");
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  auto online = events.Keys();
  EXPECT_NE(std::find(online.begin(), online.end(), "characters"), online.end());
  EXPECT_EQ(core::Dump(ToJson(app->GetState())["characters"]), R"(["ragnar"])");
  // From here the manifest request fails, and the sync has to fall back on the manifest cached by
  // the first one.
  site.ManifestReply({.status = 503});
  events.Clear();

  ASSERT_EQ(syncNow(), "ready") << lastError();
  auto ready = events.Of("ready").at(0);
  EXPECT_EQ(ready["offline"], true);
  EXPECT_EQ(core::Dump(ready["changes"]), "{}");
  EXPECT_EQ(ready["count"], "2 / 2");
  auto keys = events.Keys();
  EXPECT_THAT(keys, ElementsAre("game", "offline", "manifest", "sync_done"));
  EXPECT_THAT(events.Of("log")[1]["line"].get<std::string>(), HasSubstr("manifest unreachable (manifest: HTTP 503"));
  // The changes file is rewritten with an empty set, so the packages installed by the first sync
  // are not shown as new again.
  auto changes = core::ParseJson(Sandbox::Read(profileFile("tavrin-changes.json")));
  ASSERT_TRUE(changes);
  EXPECT_EQ(core::Dump((*changes)["changes"]), "{}");

  // One file missing: the cached manifest is not fully installed, so the sync fails with "manifest".
  fs::remove(profileFile("BepInEx/plugins/Beta-Two/Two.dll"));
  events.Clear();
  ASSERT_EQ(syncNow(), "error");
  auto error = events.Of("error").at(0);
  // The error names the failed manifest request, not the missing file: without the site there is
  // nothing the sync could repair the profile from.
  EXPECT_EQ(error["code"], "manifest");
  EXPECT_EQ(error["message"], "manifest: HTTP 503 Service Unavailable");
  EXPECT_EQ(error["detail"], error["message"]);
  EXPECT_EQ(events.Keys().back(), "sync_err");
  EXPECT_EQ(ToJson(app->GetState())["host"], "127.0.0.1") << "the manifest of the last sync stays";
}

TEST_F(SyncTest, VerifyReinstallsOnlineAndKeepsTheStateOffline) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  // The temporary stream is closed at the end of this statement, so the damaged bytes are on disk
  // before the sync starts.
  std::ofstream(profileFile("BepInEx/plugins/Alpha-One/One.dll"), std::ios::trunc) << "damaged";
  events.Clear();

  ASSERT_EQ(syncNow(true), "ready") << lastError();
  EXPECT_EQ(Sandbox::Read(profileFile("BepInEx/plugins/Alpha-One/One.dll")), "code of Alpha-One 1.0.0");
  auto keys = events.Keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "verify_reset"), keys.end());
  // Both packages are installed again, not just the damaged one: the verify resets the state and
  // works through the whole list.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "installed"), 2);

  // Without the site a verify checks the files against the state and keeps it: the player can still
  // play, also after the next start, until the site answers again.
  site.ManifestReply({.status = 500});
  // Kept as text so that the checks below compare byte for byte; a state that was reset and
  // rebuilt could differ.
  const std::string state = Sandbox::Read(profileFile("tavrin-state.json"));
  events.Clear();
  ASSERT_EQ(syncNow(true), "ready") << lastError();
  EXPECT_EQ(events.Of("ready")[0]["offline"], true);
  EXPECT_EQ(Sandbox::Read(profileFile("tavrin-state.json")), state);
  // "verify_offline" stands where an online verify would have "verify_reset": the recorded state
  // is checked but not cleared.
  EXPECT_THAT(events.Keys(), ElementsAre("game", "offline", "manifest", "verify_offline", "sync_done"));
  EXPECT_FALSE(app->firstRun());
  events.Clear();
  // A plain sync afterwards still finds a complete profile, which it could not if the offline
  // verify had cleared the state.
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(events.Of("ready")[0]["offline"], true);

  // A file the state lists is gone: the offline verify fails as an offline sync does, state kept.
  fs::remove(profileFile("BepInEx/plugins/Beta-Two/Two.dll"));
  events.Clear();
  ASSERT_EQ(syncNow(true), "error");
  EXPECT_EQ(events.Of("error").at(0)["code"], "manifest");
  EXPECT_EQ(Sandbox::Read(profileFile("tavrin-state.json")), state);

  // The next sync that reaches the site installs what is missing.
  site.ManifestReply({});
  events.Clear();
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(Sandbox::Read(profileFile("BepInEx/plugins/Beta-Two/Two.dll")), "code of Beta-Two 2.1.0");
}

TEST_F(SyncTest, RunningGameStopsASyncBeforeItChangesAnything) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  const std::string state = Sandbox::Read(profileFile("tavrin-state.json"));
  // Started after the first sync, which needs the game closed to install into the empty profile.
  RunningGame game(user.box / "game");

  // The profile is complete, yet a verify is refused, because it would reset the state and rewrite
  // files that the game holds open.
  ASSERT_EQ(syncNow(true), "error");
  EXPECT_EQ(events.Of("error").back()["code"], "game_running");
  EXPECT_EQ(events.Of("error").back()["message"], "Valheim is running and holds the mod files: close the game and press Verify files");
  EXPECT_EQ(Sandbox::Read(profileFile("tavrin-state.json")), state);

  // A profile the new manifest changes is not touched either.
  pack.mods.push_back(mod("Gamma-Three", "3.0.0"));
  // Besides the new package the version goes up too, so this sync has work to do and meets the
  // guard without a verify.
  pack.version = "41";
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "error");
  EXPECT_EQ(events.Of("error").back()["code"], "game_running");
  EXPECT_FALSE(fs::exists(profileFile("BepInEx/plugins/Gamma-Three")));

  // A complete profile syncs with the game running.
  game.child.Kill();
  game.child.Wait(std::chrono::seconds(10));
  ASSERT_EQ(syncNow(), "ready") << lastError();
}

TEST_F(SyncTest, ChecksumFailureHasItsCode) {
  auto m = site.Publish(pack);
  // The manifest is published first, with the checksum of the original archive; then different
  // bytes are served under the same path, so the download succeeds but does not match.
  site.Files().Serve("/packages/Beta-Two-2.1.0.zip", testing::ZipBytes(mod("Beta-Two", "2.1.0", " altered").files));
  ASSERT_EQ(syncNow(), "error");
  auto error = events.Of("error").at(0);
  EXPECT_EQ(error["code"], "checksum");
  EXPECT_THAT(error["message"].get<std::string>(), HasSubstr("install: Beta-Two-2.1.0: checksum mismatch"));
  EXPECT_FALSE(ToJson(app->GetState())["first_run"]) << "the loader and the first mod were installed and recorded";
}

TEST_F(SyncTest, OptionalPackagesFollowTheSettings) {
  pack.mods.push_back({.name = "Voice-Chat", .version = "1.0.0", .files = {{"Chat.dll", "voice"}}, .optional = true});
  // A package for the server is left out of the player's count: the first sync gives 2 / 2,
  // although the manifest passed to the page lists four packages.
  pack.mods.push_back({.name = "Server-Only", .version = "1.0.0", .files = {{"S.dll", "s"}}, .side = "server"});
  site.Publish(pack);
  // The setting names a package that the manifest does not have. It still counts as "1 optional
  // on" in the log but adds nothing to the packages installed.
  app->SetSetting("optional:Gone-Package", true);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(events.Of("ready")[0]["count"], "2 / 2");
  EXPECT_EQ(events.Of("ready")[0]["manifest"]["mods"].size(), 4u) << "the page gets every package";
  EXPECT_EQ(events.Of("log")[1]["line"], "manifest 40: 2 client packages (1 optional on), configs 7");
  EXPECT_FALSE(fs::exists(profileFile("BepInEx/plugins/Voice-Chat")));

  app->SetSetting("optional:Voice-Chat", true);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  // Two required packages plus Voice-Chat, which the setting now turns on.
  EXPECT_EQ(events.Of("ready").back()["count"], "3 / 3");
  EXPECT_TRUE(fs::exists(profileFile("BepInEx/plugins/Voice-Chat/Chat.dll")));
}

TEST_F(SyncTest, OneSyncAtATime) {
  site.Publish(pack);
  // The stalled download keeps the sync under way for two seconds, long enough for the calls below
  // to meet it.
  site.Files().Script("/packages/Alpha-One-1.0.0.zip", {{.stallAfter = 10, .stallFor = std::chrono::seconds(2)}});
  app->Sync(false);
  // Waits for the request itself, so the refusals are checked while a sync is known to be running
  // and not before it has begun.
  ASSERT_TRUE(testing::WaitUntil([&] { return site.Files().Requests("/packages/Alpha-One-1.0.0.zip") > 0; }));
  app->Sync(true);  // dropped, verify included
  // Refusals carry a code that the page words in its language.
  auto restore = app->RestoreConfigs();
  ASSERT_FALSE(restore);
  EXPECT_EQ(errorCode(restore.error()), "syncing");
  auto clear = app->ClearCache();
  ASSERT_FALSE(clear);
  EXPECT_EQ(errorCode(clear.error()), "syncing");
  EXPECT_EQ(clear.error().Message(), "a sync is running");
  auto reinstall = app->ReinstallPack();
  ASSERT_FALSE(reinstall);
  EXPECT_EQ(errorCode(reinstall.error()), "syncing");
  // The same code as the other refusals with a different text, so the page has to go by the code.
  EXPECT_EQ(reinstall.error().Message(), "a sync is already running");
  auto update = app->Update(false);
  ASSERT_FALSE(update);
  EXPECT_EQ(errorCode(update.error()), "syncing");
  EXPECT_EQ(update.error().Message(), "a sync is running");
  auto play = app->Play(false);
  ASSERT_FALSE(play);
  // Play has its own code here: no sync of this instance has finished yet, so there is nothing
  // ready to start.
  EXPECT_EQ(errorCode(play.error()), "not_synced");

  ASSERT_TRUE(testing::WaitUntil([&] { return !app->Syncing(); }, std::chrono::seconds(60)));
  EXPECT_EQ(events.Of("ready").size(), 1u) << lastError();
  auto keys = events.Keys();
  // The second call asked for a verify. No reset in the journal shows that it was dropped, not
  // queued to run afterwards.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "verify_reset"), 0);
}

TEST_F(SyncTest, ReinstallKeepsTheConfigEditsAndRestoresThem) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  // Stands for an edit made by the player. Binary mode keeps the line ending as "\n" on Windows
  // too, so the exact comparison further down holds.
  std::ofstream(profileFile("BepInEx/config/Alpha.One.cfg"), std::ios::binary | std::ios::trunc) << "speed = 9\n";
  pack.configsVersion = "8";
  pack.configs = {{"Alpha.One.cfg", "speed = 2\n"}, {"Beta.Two.cfg", "power = 2\n"}};
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(Sandbox::Read(profileFile("BepInEx/config/Alpha.One.cfg")), "speed = 2\n");
  // The backup is named after the configs version that replaced the edit, 8, not after version 7
  // that was edited.
  EXPECT_THAT(app->ConfigBackups(), ElementsAre("8"));

  events.Clear();
  ASSERT_TRUE(app->ReinstallPack());
  // ReinstallPack returns before the sync is over. The events were cleared just above, so a
  // "ready" or "error" seen here belongs to this run.
  ASSERT_TRUE(testing::WaitUntil([&] { return !app->Syncing() && (events.Has("ready") || events.Has("error")); },
                                 std::chrono::seconds(60)));
  ASSERT_TRUE(events.Has("ready")) << lastError();
  auto keys = events.Keys();
  EXPECT_EQ(keys.front(), "reinstall");
  EXPECT_NE(std::find(keys.begin(), keys.end(), "verify_reset"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "restored"), keys.end());
  ASSERT_EQ(events.Of("configs_restored").size(), 1u);
  // One file comes back: Alpha.One.cfg was edited before version 8 replaced it, Beta.Two.cfg was
  // not.
  EXPECT_EQ(core::Dump(events.Of("configs_restored")[0]), R"({"from":"8","count":1})");
  // The pack's own value is 2; the 9 shows that the restore ran after the reinstall had written
  // the pack's configs.
  EXPECT_EQ(Sandbox::Read(profileFile("BepInEx/config/Alpha.One.cfg")), "speed = 9\n");
  EXPECT_TRUE(fs::exists(profileFile("config-backup/8/Alpha.One.cfg"))) << "backups survive the reinstall";

  // The next sync does not restore again.
  events.Clear();
  ASSERT_EQ(syncNow(), "ready");
  EXPECT_FALSE(events.Has("configs_restored"));
}

TEST_F(SyncTest, WithoutSteamTheSyncFailsWithItsCode) {
  // Both the registry entry and the folder go, so neither trace of Steam is left to be found.
  steam.registry.Remove();
  fs::remove_all(steam.steamDir);
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "error");
  EXPECT_EQ(events.Of("error")[0]["code"], "steam");
  EXPECT_THAT(events.Of("error")[0]["message"].get<std::string>(), HasSubstr("steam: Steam is not installed"));
  // Steam is looked up before anything is downloaded, so this failure costs no request.
  EXPECT_EQ(site.Files().TotalRequests(), 0);
}

TEST(GameVersion, NewestLogWrittenAfterTheUpdateWins) {
  Sandbox box;
  using namespace std::chrono;
  auto at = [&](const std::string& name, const std::string& text, std::int64_t unix) {
    auto file = box.Write(name, text);
    // The time is set after the write, since writing the file would set it to the present.
    fs::last_write_time(file, std::chrono::file_clock::from_sys(system_clock::time_point(seconds(unix))));
    return file;
  };
  const std::int64_t update = 1'700'000'000;
  auto player = at("Player.log", "Mono path\nValheim version: l-0.218.15 (network version 20)\n", update + 100);
  auto loader = at("LogOutput.log", "[Info] Valheim version: 0.219.16\n", update + 200);
  auto stale = at("Old.log", "Valheim version: l-0.217.1\n", update - 1);
  auto none = at("None.log", "Valheim version: beta\nValheim version: x-1\n", update + 300);

  // The "l-" in front of the number is not part of the version.
  EXPECT_EQ(versionIn(player), "0.218.15");
  // "beta" and "x-1" both follow the right label but are not accepted as versions, so the result
  // is empty.
  EXPECT_EQ(versionIn(none), "");
  EXPECT_EQ(versionIn(box / "missing.log"), "");
  // The loader's log is 100 s newer than the player's and wins; the next line swaps the arguments
  // to show that their order does not matter.
  EXPECT_EQ(gameVersion(update, {player, loader}), "0.219.16");
  EXPECT_EQ(gameVersion(update, {loader, player}), "0.219.16");
  // One log was written a second before the update and may describe the old build; the other is
  // recent but holds no version.
  EXPECT_EQ(gameVersion(update, {stale, none}), "");
  // The player's log is from update + 100, earlier than the update + 150 asked about, so it no
  // longer counts.
  EXPECT_EQ(gameVersion(update + 150, {player}), "");
  // The newest log has no usable version, so the search goes on to the next newest instead of
  // giving up.
  EXPECT_EQ(gameVersion(update, {none, player}), "0.218.15");

  // Only the first 512 KiB count.
  auto late = at("Late.log", std::string(512 * 1024, 'x') + "Valheim version: 0.1.2\n", update + 1);
  // The padding fills the 512 KiB exactly, so the version line begins at the first byte that is
  // not read.
  EXPECT_EQ(versionIn(late), "");
}

TEST_F(SyncTest, ProgressIsThrottledAndNeverNegative) {
  auto count = [&] { return events.Of("progress").size(); };
  app->transfer("a", 10, 100);  // the first chunk of an archive sets the reference
  app->transfer("a", 20, 100);  // too soon
  EXPECT_EQ(count(), 0u);
  // Reported although hardly any time has passed since the reference: nothing has been sent yet,
  // and the archive is complete.
  app->transfer("a", 100, 100);  // complete: reported
  ASSERT_EQ(count(), 1u);
  auto p = events.Of("progress")[0];
  EXPECT_EQ(p["name"], "a");
  EXPECT_EQ(p["done"], 100);
  EXPECT_EQ(p["total"], 100);
  EXPECT_GE(p["speed"].get<double>(), 0);
  app->transfer("c", 1, 10);
  app->transfer("c", 10, 10);  // a small archive completing right after a report: not reported
  EXPECT_EQ(count(), 1u);

  // With no interval to wait for, the checks below depend on the byte counts alone and not on the
  // clock.
  app->timing.progressEvery = std::chrono::milliseconds(0);
  // Fewer bytes than the 100 seen last for this name, so this sets a new reference and reports
  // nothing.
  app->transfer("a", 5, 100);
  app->transfer("a", 40, -1);
  ASSERT_EQ(count(), 2u);
  // A total of -1 is handed on as it is, not turned into 0 or into the number of bytes done.
  EXPECT_EQ(events.Of("progress")[1]["total"], -1);
  app->transfer("a", 10, -1);  // the same archive started again from fewer bytes: a new reference
  EXPECT_EQ(count(), 2u);
  // Measured from the reference of 10, this is a gain of 20 bytes. Against the earlier 40 it would
  // be a loss, and the speed would come out negative.
  app->transfer("a", 30, -1);
  ASSERT_EQ(count(), 3u);
  EXPECT_GE(events.Of("progress")[2]["speed"].get<double>(), 0);
  app->transfer("b", 7, 7);  // a whole archive in its first chunk reports nothing
  EXPECT_EQ(count(), 3u);
}

}  // namespace
}  // namespace tavrin::app
