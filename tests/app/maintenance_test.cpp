// Maintenance: reinstall refusals, config backups, the download estimate, clearing the cache, and
// opening folders and allowed links through a stand-in for the system's handler.

#include <gmock/gmock.h>

#include "app/flow.hpp"
#include "core/files_system.hpp"
#include "support/process.hpp"
#include "support/system.hpp"

namespace tavrin::app {
namespace {

using ::testing::ElementsAre;
using testing::Sandbox;

// Exercises the launcher's upkeep operations: dropping installed files, restoring config backups,
// estimating a download, emptying the cache and handing targets to the system's opener. The tests
// run against the sandboxed home and loopback site that Flow sets up, and check results on disk,
// in returned errors and in the events the page would receive. For opening, the helper program
// takes the handler's place and writes its arguments to the shared record file. That record has to
// be read and removed after each successful open, because a later check takes whatever file is
// there as the newest one.
struct MaintenanceTest : Flow {
  // The system's handler is the helper, which records what it was asked to open.
  testing::OpenHandlerStandIn opener{core::PathFromUtf8(helperPath), user.box / "bin"};
  bool open(const std::string& target) {
    auto r = app->Open(target);
    EXPECT_TRUE(r) << target << ": " << (r ? "" : r.error().Message());
    return r.has_value();
  }
  // Waits for a whole record, then deletes it so that the next call cannot read an old one. A
  // valid record has two entries, the program and its target; another count gives an empty string,
  // which fails the caller's comparison.
  std::string opened() {
    auto args = recordedArgs(record);
    fs::remove(record);
    return args.size() == 2 ? args[1] : "";
  }
};

TEST_F(MaintenanceTest, ReinstallLeavesEverythingWhileTheGameRunsOrASyncRuns) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  fs::create_directories(user.box / "game");
  // The running game is recognised by its process name, so a copy of the helper under that name is
  // enough. Its "sleep" mode returns before the recording step and leaves the record file alone.
  fs::copy_file(helperPath, user.box / "game" / "valheim.exe");
  testing::Child game({u8(user.box / "game" / "valheim.exe"), "sleep", "60000"}, {}, user.box / "game.err");
  ASSERT_TRUE(testing::WaitUntil([] { return gameRunning(); }));

  auto r = app->ReinstallPack();
  ASSERT_FALSE(r);
  EXPECT_EQ(errorCode(r.error()), "game_running");
  EXPECT_EQ(r.error().Message(), "Valheim is running and holds the mod files: close the game and try again");
  EXPECT_TRUE(fs::exists(profileFile("tavrin-state.json")));
  EXPECT_TRUE(fs::exists(profileFile("BepInEx/plugins/Alpha-One/One.dll")));
  EXPECT_FALSE(app->Syncing());

  // The refused reinstall leaves no mark: the next sync does not restore anything.
  game.Kill();
  // The process must be gone before the sync below, since a sync refuses to run beside the game.
  game.Wait(std::chrono::seconds(10));
  // This backup differs from the published "speed = 1". Had the refused reinstall left a request
  // to restore, the sync would pick the file up and send configs_restored.
  user.box.Write(profileFile("config-backup/7/Alpha.One.cfg"), "speed = 5\n");
  events.Clear();
  ASSERT_EQ(syncNow(), "ready");
  EXPECT_FALSE(events.Has("configs_restored"));
}

TEST_F(MaintenanceTest, DropInstalledFilesKeepsBackupsAndToleratesAnEmptyProfile) {
  // A folder that does not exist counts as already emptied, not as a failure.
  EXPECT_TRUE(dropInstalledFiles(user.box / "empty"));
  const fs::path p = user.box / "profile";
  for (const char* f : {"BepInEx/plugins/A/a.dll", "BepInEx/patchers/B/b.dll", "BepInEx/core/c.dll", "BepInEx/config/d.cfg",
                        "BepInEx/LogOutput.log", "tavrin-state.json", "winhttp.dll", "doorstop_config.ini",
                        "config-backup/7/d.cfg", "tavrin-changes.json"})
    user.box.Write(p / f, "x");
  ASSERT_TRUE(dropInstalledFiles(p));
  std::vector<std::string> left;
  // Only regular files are collected, so empty folders left behind do not matter. Iteration order
  // is unspecified, hence the sort before comparing: of the ten files written, three remain.
  for (auto& e : fs::recursive_directory_iterator(p))
    if (e.is_regular_file()) left.push_back(fs::relative(e.path(), p).generic_string());
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("BepInEx/LogOutput.log", "config-backup/7/d.cfg", "tavrin-changes.json"));
}

// Links in what Reinstall and ClearCache remove go themselves; what they lead to stays whole.
TEST_F(MaintenanceTest, ReinstallAndClearCacheNeverEnterLinks) {
  if (!testing::kSymlinks) GTEST_SKIP() << "core's tests cover links under Wine";
  const fs::path p = user.box / "profile";
  user.box.Write("elsewhere/kept.dll", "k");
  user.box.Write(p / "BepInEx/config/a.cfg", "x");
  fs::create_directories(p / "BepInEx");
  fs::create_directory_symlink(user.box / "elsewhere", p / "BepInEx/plugins");
  fs::create_directory_symlink(user.box / "elsewhere", p / "BepInEx/config/linked");
  ASSERT_TRUE(dropInstalledFiles(p));
  // symlink_status looks at the link itself. A plain exists() follows it and would report a
  // dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(p / "BepInEx/plugins")));
  EXPECT_FALSE(fs::exists(p / "BepInEx/config"));

  fs::create_directories(root / "cache");
  fs::create_directory_symlink(user.box / "elsewhere", root / "cache" / "linked");
  ASSERT_TRUE(app->ClearCache());
  EXPECT_TRUE(fs::is_empty(root / "cache"));
  // All three links lead to this one folder, so a single surviving file covers both removals.
  EXPECT_EQ(testing::Sandbox::Read(user.box / "elsewhere/kept.dll"), "k");
}

TEST_F(MaintenanceTest, RestoreWithoutBackupsFails) {
  EXPECT_TRUE(app->ConfigBackups().empty());
  auto r = app->RestoreConfigs();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no saved config changes");
  EXPECT_FALSE(events.Has("configs_restored"));

  // No sync has run here: the backup alone is enough, and its folder name "7" becomes "from" in
  // the event.
  user.box.Write(profileFile("config-backup/7/Alpha.One.cfg"), "speed = 5\n");
  auto ok = app->RestoreConfigs();
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Count, 1);
  EXPECT_EQ(core::Dump(events.Of("configs_restored").at(0)), R"({"from":"7","count":1})");
  EXPECT_EQ(Sandbox::Read(profileFile("BepInEx/config/Alpha.One.cfg")), "speed = 5\n");
}

// Five mods are published, but the optional one and the server-side one are left out, which gives
// a count of 3: Alpha, Beta and Gamma.
TEST_F(MaintenanceTest, EstimateCountsClientPackagesAndTheSizesAnnounced) {
  pack.mods.push_back({.name = "Voice-Chat", .version = "1.0.0", .files = {{"Chat.dll", "voice"}}, .optional = true});
  pack.mods.push_back({.name = "Server-Only", .version = "1.0.0", .files = {{"S.dll", "s"}}, .side = "server"});
  pack.mods.push_back(mod("Gamma-Three", "3.0.0"));
  auto m = site.Publish(pack);
  // Without an announced length Gamma still adds to "count", but not to "known" or "bytes"; so
  // known is 2 and the bytes are those of Alpha and Beta.
  site.Files().Serve("/packages/Gamma-Three-3.0.0.zip", testing::ZipBytes(pack.mods.back().files), {.noLength = true});
  std::int64_t expected = 0;
  for (const auto& p : {pack.mods[0], pack.mods[1]}) expected += static_cast<std::int64_t>(testing::ZipBytes(p.files).size());

  auto e = app->EstimateDownload(core::Context::Background().WithTimeout(std::chrono::seconds(60)));
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(core::Dump(ToJson(*e)),
            fmt::format(R"({{"version":"40","count":3,"bytes":{},"known":2,"configs":"7"}})", expected));

  // When the manifest cannot be fetched, the estimate fails as a whole instead of reporting zero.
  site.ManifestReply({.status = 500});
  auto down = app->EstimateDownload(core::Context::Background());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Message(), "manifest: HTTP 500 Internal Server Error");
}

TEST_F(MaintenanceTest, ClearCacheEmptiesTheFolderAndKeepsIt) {
  ASSERT_TRUE(app->ClearCache()) << "a missing cache counts as empty";
  EXPECT_EQ(events.Keys().back(), "cache");
  user.box.Write(root / "cache" / "a.zip", "a");
  user.box.Write(root / "cache" / "b.zip.part", "b");
  user.box.Write(root / "cache" / "sub" / "c", "c");
  ASSERT_TRUE(app->ClearCache());
  EXPECT_TRUE(fs::is_directory(root / "cache"));
  EXPECT_TRUE(fs::is_empty(root / "cache"));
  EXPECT_EQ(events.Of("log").back()["line"], "cache cleared");
}

// A file another program holds (an antivirus scanning an archive) stays; the rest goes, and the journal
// says how many stayed.
TEST_F(MaintenanceTest, ClearCacheSkipsWhatItCannotRemove) {
  user.box.Write(root / "cache" / "a.zip", "a");
  const fs::path held = user.box.Write(root / "cache" / "held" / "b.zip", "b");
  user.box.Write(root / "cache" / "c.zip", "c");
  // Returning nullopt lets the operation go ahead; returning an error makes it fail. Only the
  // removal of this one path is hit.
  core::detail::InjectFileFault([&](core::detail::FileOp op, const fs::path& path) -> std::optional<core::Error> {
    if (op != core::detail::FileOp::Remove || path != held) return std::nullopt;
    return core::Error("the file is used by another program");
  });
  auto cleared = app->ClearCache();
  // Reset before the first assertion: a failed ASSERT leaves the test at once, and the hook would
  // outlive the local path it captures by reference.
  core::detail::InjectFileFault({});
  ASSERT_TRUE(cleared) << cleared.error().Message();
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(root / "cache" / "a.zip"));
  EXPECT_FALSE(fs::exists(root / "cache" / "c.zip"));
  auto keys = events.Keys();
  // Guards the end() - 2 below, which needs at least two keys.
  ASSERT_GE(keys.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(keys.end() - 2, keys.end()), ElementsAre("cache", "cache_kept"));
  // The folder around the held file stays too, yet the count is 1: it covers the file alone.
  EXPECT_EQ(events.Of("log").back()["line"], "cache: 1 file(s) could not be removed");
  EXPECT_EQ(core::Dump(events.Of("log").back()["args"]), R"(["1"])");
}

TEST_F(MaintenanceTest, OpenNamesFourTargetsAndLinksStayOnTwoSites) {
  // Windows' shell opens only folders that exist.
  fs::create_directories(root / "profile");
  fs::create_directories(root / "cache");
  ASSERT_TRUE(open("logs"));
  EXPECT_EQ(opened(), core::Utf8FromPath(root));
  ASSERT_TRUE(open("profile"));
  EXPECT_EQ(opened(), core::Utf8FromPath(root / "profile"));
  ASSERT_TRUE(open("cache"));
  EXPECT_EQ(opened(), core::Utf8FromPath(root / "cache"));
  ASSERT_TRUE(open("site"));
  EXPECT_EQ(opened(), site.SiteURL());
  // Target names are matched with their case: "logs" opens the data folder, "Logs" is unknown.
  auto unknown = app->Open("Logs");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), R"(unknown target "Logs")");

  const std::string base = site.SiteURL();  // http://127.0.0.1:<port>/
  const std::string mods = kModsSiteURL;
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {base + "map/", true},
      {mods + "c/valheim/p/Author/Mod/", true},
      {base, true},
      {base.substr(0, base.size() - 1), false},
      {"https://" + base.substr(7), false},
      {"http://evil.example/" + base, false},
      {base.substr(0, base.size() - 1) + ".evil.example/", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = app->OpenURL(c.url);
    EXPECT_EQ(r.has_value(), c.allowed) << c.url;
    if (c.allowed) {
      EXPECT_EQ(opened(), c.url);
    } else {
      // Dumping the URL as JSON quotes and escapes it, so even the empty one shows up in the
      // message as a pair of quotes.
      EXPECT_EQ(r.error().Message(), "refusing to open " + core::Dump(core::Json(c.url)));
    }
  }
  // Each allowed case removed its record in opened(), so a file here could only come from a
  // refused URL.
  EXPECT_FALSE(fs::exists(record)) << "nothing refused was started";
}

}  // namespace
}  // namespace tavrin::app
