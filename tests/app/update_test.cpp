// The launcher's update and rollback, with a copy of a small program of ours standing in for the
// launcher's executable: the offer, the download, the swap, the restart with its arguments, and the
// way back.

#include <gmock/gmock.h>

#include <optional>
#include <thread>

#include "app/update_flow.hpp"
#include "core/files_system.hpp"
#include "platform/platform.hpp"
#include "support/system.hpp"

namespace tavrin::app {
namespace {

using ::testing::ElementsAre;
using testing::Sandbox;

TEST(VersionLess, Table) {
  struct Case {
    const char *a, *b;
    bool less;
  };
  const Case cases[] = {
      {"1.2.9", "1.2.10", true},   {"1.2.10", "1.2.9", false}, {"1.02", "1.2", false},   {"1.2", "1.02", false},
      {"1.2", "1.2.0", true},      {"1.2.0", "1.2", false},    {"1.2.0", "1.2.0-rc", true}, {"1.2.0-rc", "1.2.0", false},
      {"1.2.2", "1.2.2", false},   {"", "0", true},            {"", "", false},         {"1.2.2", "1.2.2.0", true},
      {"2", "10", true},           {"a", "b", true},           {"-1", "0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(versionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

struct UpdateTest : UpdateFlow {};

TEST_F(UpdateTest, OfferFollowsTheVersionRuleAndTheSkippedBuild) {
  struct Case {
    std::string latest;
    std::string offered;  // what FindUpdate answers afterwards (the offer is never cleared)
  };
  const Case cases[] = {{"1.2.2", ""}, {"1.2", ""}, {"1.2.10", "1.2.10"}, {"", "1.2.10"}, {"1.2.2.0", "1.2.2.0"}};
  for (const auto& c : cases) {
    pack.launcher = {.LatestVersion = c.latest};
    site.Publish(pack);
    EXPECT_EQ(check(), c.offered) << c.latest;
  }
  EXPECT_EQ(events.Of("update").size(), 3u);
  EXPECT_EQ(events.Of("update").back()["version"], "1.2.2.0");

  user.box.Write(root / "settings.json", R"({"skipped_build": "1.3.0"})");
  app = make();
  pack.launcher = {.LatestVersion = "1.3.0"};
  site.Publish(pack);
  EXPECT_EQ(check(), "") << "the skipped build is never offered";
  pack.launcher = {.LatestVersion = "1.3.1"};
  site.Publish(pack);
  EXPECT_EQ(check(), "1.3.1");
  EXPECT_EQ(ToJson(app->GetState())["update"], "1.3.1");

  site.ManifestReply({.status = 500});
  auto failed = app->FindUpdate(core::Context::Background());
  ASSERT_FALSE(failed);
  EXPECT_EQ(events.Of("log").back()["line"], "update check: manifest: HTTP 500 Internal Server Error");
}

TEST_F(UpdateTest, CheckTellsThePageOfANewerModpack) {
  site.Publish(pack);
  EXPECT_EQ(check(), "");
  EXPECT_FALSE(events.Has("pack")) << "no sync yet";
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(check(), "");
  EXPECT_FALSE(events.Has("pack"));
  pack.version = "41";
  site.Publish(pack);
  EXPECT_EQ(check(), "");
  ASSERT_EQ(events.Of("pack").size(), 1u);
  EXPECT_EQ(core::Dump(events.Of("pack")[0]), R"({"version":"41","running":false})");
}

TEST_F(UpdateTest, UpdateInstallsRestartsAndRollsBack) {
  offer("1.3.0", newer);
  ASSERT_EQ(check(), "1.3.0");
  app->SetRestartArgs({"--tray"});
  bool hook = false;
  app->SetOnExit([&] { hook = true; });

  ASSERT_EQ(code(app->Update(true)), "ok");
  EXPECT_THAT(exits, ElementsAre(0));
  EXPECT_TRUE(hook);
  EXPECT_FALSE(fs::exists(root / "launcher-up")) << "the new build's word was taken";
  EXPECT_EQ(Sandbox::Read(exe), newer);
  EXPECT_EQ(Sandbox::Read(suffixed(exe, ".old")), current);
  EXPECT_FALSE(fs::exists(suffixed(exe, ".new")));
  if (testing::kModeBits) {
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
  }
  EXPECT_THAT(recordedArgs(record),
              ElementsAre(u8(exe), "--tray", "--verify", "--wait-pid", std::to_string(platform::CurrentProcessId())));
  EXPECT_TRUE(starts(exe));
  EXPECT_EQ(events.Of("log").back()["line"], "update 1.3.0 downloaded, restarting");
  auto old = core::ParseJson(Sandbox::Read(root / "launcher-old.json"));
  ASSERT_TRUE(old);
  EXPECT_EQ((*old)["version"], "1.2.2");
  EXPECT_TRUE((*old)["at"].is_number_integer());
  EXPECT_EQ((*old)["checks_signatures"], false);
  auto state = ToJson(app->GetState());
  EXPECT_EQ(state["previous_build"], "1.2.2");
  EXPECT_EQ(state["can_rollback"], true);

  // The way back: the previous build at the path, this one kept at ".new" for the next start to remove.
  fs::remove(record);
  app->SetRestartArgs({});
  ASSERT_EQ(code(app->RollbackLauncher()), "ok");
  EXPECT_THAT(exits, ElementsAre(0, 0));
  EXPECT_EQ(Sandbox::Read(exe), current);
  EXPECT_EQ(Sandbox::Read(suffixed(exe, ".new")), newer);
  EXPECT_FALSE(fs::exists(suffixed(exe, ".old")));
  EXPECT_TRUE(starts(exe));
  EXPECT_THAT(recordedArgs(record), ElementsAre(u8(exe), "--wait-pid", std::to_string(platform::CurrentProcessId())));
  EXPECT_EQ(events.Of("log").back()["line"],
            "went back to the previous build: automatic updates are off, 1.3.0 will not be installed again");
  auto settings = core::ParseJson(Sandbox::Read(root / "settings.json"));
  EXPECT_EQ((*settings)["skipped_build"], "1.3.0");
  EXPECT_EQ((*settings)["manual_update"], true);
  EXPECT_FALSE(app->AutoUpdate());

  auto second = app->RollbackLauncher();
  EXPECT_EQ(code(second), "no_update");
  EXPECT_EQ(second.error().Message(), "there is no previous build to go back to");
  auto skipped = app->Update(false);
  EXPECT_EQ(code(skipped), "no_update") << "the build gone back from is not installed again";
}

// The manifest names a program per system: a launcher takes its own system's entry, never the other one,
// and without an entry of its own it is offered nothing.
TEST_F(UpdateTest, OnlyThisSystemsProgramIsOffered) {
  offer("1.3.0", newer);
  manifest::Manifest withoutLinux = site.Publish(pack);
  withoutLinux.Launcher.Linux.reset();
  site.ServeManifest(withoutLinux);
  const bool windows = std::string_view(platform::OsName()) == "windows";
  EXPECT_EQ(check(), windows ? "1.3.0" : "") << "a Linux launcher takes only the Linux entry";

  site.Publish(pack);
  ASSERT_EQ(check(), "1.3.0");
  ASSERT_EQ(code(app->Update(false)), "ok");
  EXPECT_EQ(Sandbox::Read(exe), newer);
  EXPECT_EQ(site.Files().Requests("/launcher/other-system"), 0);
}

// A launcher installed by a system package tells of a new version and where to get it, and never replaces
// its own file nor goes back to a previous one.
TEST_F(UpdateTest, APackagedLauncherAnnouncesUpdatesAndNeverReplacesItself) {
  packaged = true;
  app = make();
  app->SetExePath(u8(exe));
  app->SetProcessExit([this](int code) {
    std::lock_guard lock(exitsMu);
    exits.push_back(code);
  });
  user.box.Write(suffixed(exe, ".old"), current);
  offer("1.3.0", newer);
  EXPECT_EQ(check(), "1.3.0");
  EXPECT_EQ(events.Of("update").back()["packaged"], true);
  EXPECT_FALSE(app->AutoUpdate());
  auto updated = app->Update(false);
  EXPECT_EQ(code(updated), "packaged");
  EXPECT_EQ(Sandbox::Read(exe), current);
  EXPECT_FALSE(fs::exists(suffixed(exe, ".new")));
  EXPECT_EQ(site.Files().Requests("/launcher/TavrinPlusLauncher-1.3.0"), 0);
  auto state = ToJson(app->GetState());
  EXPECT_EQ(state["packaged"], true);
  EXPECT_EQ(state["can_rollback"], false);
  EXPECT_EQ(code(app->RollbackLauncher()), "no_update");
  EXPECT_TRUE(exited().empty());
}

// A new build that ends before its window is up would leave the player with nothing: the build that
// started it waits for its word, then goes back in its place, starts again and skips that build. The
// lock is let go before the wait, so that the new build can take it.
TEST_F(UpdateTest, ANewBuildThatEndsAtOnceIsReplacedByThePreviousOne) {
  env.Set("TAVRIN_HELPER_FAIL", "1");
  const fs::path records = user.box / "records";
  fs::create_directories(records);
  env.Set("TAVRIN_HELPER_RECORD", u8(records));
  offer("1.3.0", newer);
  ASSERT_EQ(check(), "1.3.0");
  app->SetRestartArgs({"--tray"});
  bool handedOver = false;
  app->SetOnHandOver([&] { handedOver = true; });

  ASSERT_EQ(code(app->Update(false)), "ok");
  EXPECT_TRUE(handedOver);
  EXPECT_THAT(exits, ElementsAre(0));
  EXPECT_EQ(Sandbox::Read(exe), current) << "the previous build is back";
  EXPECT_EQ(Sandbox::Read(suffixed(exe, ".new")), newer) << "kept aside for the next start to remove";
  EXPECT_FALSE(fs::exists(suffixed(exe, ".old")));
  EXPECT_TRUE(starts(exe));
  EXPECT_EQ(events.Of("log").back()["line"],
            "update 1.3.0: the new build did not open its window within 30 s, going back to 1.2.2");
  auto settings = core::ParseJson(Sandbox::Read(root / "settings.json"));
  EXPECT_EQ((*settings)["skipped_build"], "1.3.0");
  // Two starts, both with the restart arguments: the new build, then the previous one again.
  std::vector<fs::path> recorded;
  ASSERT_TRUE(testing::WaitUntil([&] {
    recorded.clear();
    for (const auto& entry : fs::directory_iterator(records))
      if (entry.path().extension() != ".tmp") recorded.push_back(entry.path());
    return recorded.size() >= 2;
  }));
  for (const auto& file : recorded)
    EXPECT_THAT(recordedArgs(file), ElementsAre(u8(exe), "--tray", "--wait-pid", std::to_string(platform::CurrentProcessId())));
}

// A build made read-only (on Windows the read-only attribute) passes that on to no update: the new
// build is writable, so that the update after it can move it aside and replace it.
TEST_F(UpdateTest, TheNewBuildIsNeverReadOnly) {
  fs::permissions(exe, fs::perms(0555));
  offer("1.3.0", newer);
  ASSERT_EQ(check(), "1.3.0");
  ASSERT_EQ(code(app->Update(false)), "ok");
  EXPECT_EQ(Sandbox::Read(exe), newer);
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_write, fs::perms::none);
  if (testing::kModeBits) {
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
  }
  EXPECT_TRUE(starts(exe));
}

// The new build cannot move in and the running one cannot move back (both renames refused): whatever
// the swap left, no build is deleted. Either the running build is still at the path, or the path names
// nothing and both builds stay beside it, and the error says so.
TEST_F(UpdateTest, AFailedSwapNeverDeletesTheLastCopyOfABuild) {
  offer("1.3.0", newer);
  ASSERT_EQ(check(), "1.3.0");
  const fs::path next = suffixed(exe, ".new"), old = suffixed(exe, ".old");
  core::detail::InjectFileFault([&](core::detail::FileOp op, const fs::path& path) -> std::optional<core::Error> {
    if (op == core::detail::FileOp::Rename && (path == next || path == old)) return core::Error("refused", core::ErrorKind::Other);
    return std::nullopt;
  });
  auto u = app->Update(false);
  core::detail::InjectFileFault({});
  ASSERT_FALSE(u);
  EXPECT_THAT(u.error().Message(), ::testing::StartsWith("update: "));
  EXPECT_TRUE(exits.empty());
  if (fs::exists(exe)) {
    EXPECT_EQ(Sandbox::Read(exe), current);
    EXPECT_TRUE(starts(exe));
    EXPECT_FALSE(fs::exists(next));
  } else {
    EXPECT_EQ(Sandbox::Read(old), current);
    EXPECT_EQ(Sandbox::Read(next), newer);
    EXPECT_THAT(u.error().Message(), ::testing::HasSubstr(u8(exe) + " is missing"));
  }
}

TEST_F(UpdateTest, NothingChangesWhenTheUpdateIsRefused) {
  user.box.Write(suffixed(exe, ".old"), "an older build");
  auto unchanged = [&] {
    EXPECT_EQ(Sandbox::Read(exe), current);
    EXPECT_EQ(Sandbox::Read(suffixed(exe, ".old")), "an older build");
    EXPECT_FALSE(fs::exists(suffixed(exe, ".new")));
    EXPECT_TRUE(exits.empty());
  };
  auto refused = app->Update(false);
  EXPECT_EQ(code(refused), "no_update");
  EXPECT_EQ(refused.error().Message(), "no update information");

  offer("1.3.0", newer, false);
  check();
  auto noChecksum = app->Update(false);
  EXPECT_EQ(code(noChecksum), "checksum");
  EXPECT_EQ(noChecksum.error().Message(), "the update has no checksum in the manifest: refusing to install it");
  EXPECT_EQ(events.Of("log").back()["line"], "update 1.3.0 has no checksum in the manifest, refusing to install it");
  EXPECT_EQ(site.Files().Requests("/launcher/TavrinPlusLauncher-1.3.0"), 0);
  unchanged();

  offer("1.3.0", newer);
  check();
  site.Files().Serve("/launcher/TavrinPlusLauncher-1.3.0", newer, {.status = 404});
  auto missing = app->Update(false);
  EXPECT_EQ(code(missing), "");
  EXPECT_EQ(missing.error().Message(), "update: HTTP 404 Not Found");
  unchanged();

  // The served bytes are not the ones the manifest names.
  site.Files().Serve("/launcher/TavrinPlusLauncher-1.3.0", newer + "tampered");
  auto mismatch = app->Update(false);
  EXPECT_EQ(code(mismatch), "checksum");
  EXPECT_EQ(mismatch.error().Message(), "the update's checksum does not match");
  unchanged();

  // The manifest's checksum in upper case matches; a build that already runs is not installed again.
  pack.launcher.SHA256 = core::Sha256Hex(current);
  for (auto& c : pack.launcher.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  site.Publish(pack);
  check();
  auto same = app->Update(false);
  EXPECT_EQ(code(same), "no_update");
  unchanged();

  // An older build named by the manifest is never installed, whatever the offer says.
  pack.launcher = {.LatestVersion = "1.2.1", .URL = site.Files().URL("/launcher/TavrinPlusLauncher-1.3.0"),
                   .SHA256 = core::Sha256Hex(newer)};
  site.Publish(pack);
  check();
  EXPECT_EQ(ToJson(app->GetState())["update"], "1.3.0");
  EXPECT_EQ(code(app->Update(false)), "no_update");
  unchanged();
}

// A copy on the site that does not match its checksum (a stale file behind a cache) is downloaded once,
// not at every look, until the manifest's launcher block changes.
TEST_F(UpdateTest, AMismatchedBuildIsNotDownloadedAgainUntilTheManifestChanges) {
  const std::string path = "/launcher/TavrinPlusLauncher-1.3.0";
  offer("1.3.0", newer);
  site.Files().Serve(path, newer + "stale");
  check();
  EXPECT_EQ(app->Update(false).error().Message(), "the update's checksum does not match");
  site.Files().Serve(path, newer);  // what a second download would now get
  for (int look = 0; look < 2; ++look) {
    check();
    auto again = app->Update(false);
    EXPECT_EQ(code(again), "checksum");
    EXPECT_EQ(again.error().Message(), "the update's checksum does not match; it is downloaded again once the manifest names another build");
  }
  EXPECT_EQ(site.Files().Requests(path), 1);
  EXPECT_TRUE(exits.empty());
  EXPECT_FALSE(fs::exists(suffixed(exe, ".new")));

  // Another block (here the same build at another address) is downloaded.
  pack.launcher.URL = site.Files().URL(path + "?again");
  site.Publish(pack);
  check();
  EXPECT_EQ(code(app->Update(false)), "ok");
  EXPECT_THAT(exits, ElementsAre(0));
  EXPECT_EQ(site.Files().Requests(path), 2);
}

// A download that stops bringing data fails at the installer's no-data limit, not after minutes.
TEST_F(UpdateTest, AStalledDownloadFailsAtTheNoDataLimit) {
  EXPECT_EQ(app->timing.updateStall, install::kStallTimeout);
  offer("1.3.0", newer);
  site.Files().Serve("/launcher/TavrinPlusLauncher-1.3.0", newer, {.stallAfter = 100, .stallFor = std::chrono::seconds(20)});
  check();
  app->timing.updateStall = std::chrono::milliseconds(300);
  const auto begin = std::chrono::steady_clock::now();
  auto r = app->Update(false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(core::ErrorKind::Stalled)) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_EQ(Sandbox::Read(exe), current);
  EXPECT_FALSE(fs::exists(suffixed(exe, ".new")));
  EXPECT_TRUE(exits.empty());
}

// The page's sync that arrives while an update installs (a new launcher and a new modpack found by the
// same look) runs once the install has returned, verifying when any request asked for it.
TEST_F(UpdateTest, ASyncAskedForDuringAnUpdateRunsWhenTheUpdateReturns) {
  site.Publish(pack);
  offerHeld("1.3.0", newer);
  pack.launcher.SHA256 = core::Sha256Hex(newer + "another build");  // the held download will not match
  site.Publish(pack);
  check();
  std::optional<core::Result<void>> updated;
  std::jthread install([&] { updated = app->Update(false); });
  ASSERT_TRUE(held->WaitRequests(1));
  app->Sync(false);
  app->Sync(true);
  EXPECT_FALSE(app->Syncing());
  held->Release();
  install.join();
  ASSERT_TRUE(updated && !*updated);
  EXPECT_EQ(code(*updated), "checksum");
  ASSERT_TRUE(testing::WaitUntil([&] { return events.Has("ready") || events.Has("error"); }, std::chrono::seconds(60)));
  EXPECT_TRUE(events.Has("ready")) << lastError();
  EXPECT_THAT(events.Keys(), ::testing::Contains("verify_reset"));
  EXPECT_EQ(events.Of("ready").size(), 1u);
}

// Quit while the update is about to swap: the program ends as asked, the launcher is not replaced and
// not restarted.
TEST_F(UpdateTest, QuitRightBeforeTheSwapNeitherReplacesNorRestarts) {
  offer("1.3.0", newer);
  check();
  bool hook = false;
  app->SetOnExit([&] { hook = true; });
  app->SetEmitter([this, sink = events.Sink()](const std::string& type, const core::OrderedJson& payload) {
    sink(type, payload);
    if (type == "log" && payload.value("key", "") == "update_ready") app->Stop();  // the player quits now
  });
  auto r = app->Update(false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(core::ErrorKind::Cancelled)) << r.error().Message();
  EXPECT_TRUE(exits.empty());
  EXPECT_FALSE(hook);
  EXPECT_EQ(Sandbox::Read(exe), current);
  EXPECT_FALSE(fs::exists(suffixed(exe, ".new")));
  EXPECT_FALSE(fs::exists(suffixed(exe, ".old")));
  EXPECT_FALSE(fs::exists(root / "launcher-old.json"));
  EXPECT_FALSE(fs::exists(record)) << "nothing was started";

  // A rollback asked for after the quit does not happen either.
  user.box.Write(suffixed(exe, ".old"), Sandbox::Read(helperPath) + "old");
  auto back = app->RollbackLauncher();
  ASSERT_FALSE(back);
  EXPECT_TRUE(back.error().Is(core::ErrorKind::Cancelled)) << back.error().Message();
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(Sandbox::Read(exe), current);
  EXPECT_EQ(app->Settings().SkippedBuild, "");
  EXPECT_FALSE(app->Settings().ManualUpdate);
}

TEST_F(UpdateTest, TooLargeADownloadIsRefused) {
  offer("1.3.0", newer);
  check();
  app->updateLimit = static_cast<std::int64_t>(newer.size()) - 1;
  for (bool announced : {true, false}) {
    site.Files().Serve("/launcher/TavrinPlusLauncher-1.3.0", newer, {.noLength = !announced});
    auto r = app->Update(false);
    ASSERT_FALSE(r) << announced;
    EXPECT_EQ(r.error().Message(), fmt::format("update: the download is larger than {} bytes", app->updateLimit));
    EXPECT_FALSE(fs::exists(suffixed(exe, ".new")));
    EXPECT_EQ(Sandbox::Read(exe), current);
  }
  app->updateLimit = static_cast<std::int64_t>(newer.size());
  EXPECT_EQ(code(app->Update(false)), "ok");
}

TEST_F(UpdateTest, RollbackSavesTheSkippedBuildFirst) {
  user.box.Write(suffixed(exe, ".old"), Sandbox::Read(helperPath) + "old");
  fs::permissions(suffixed(exe, ".old"), fs::perms(0755));
  // A folder where the settings file goes: the save fails, and nothing is swapped.
  fs::create_directories(root / "settings.json" / "x");
  auto r = app->RollbackLauncher();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), ::testing::StartsWith("rollback: "));
  EXPECT_EQ(Sandbox::Read(exe), current);
  EXPECT_TRUE(fs::exists(suffixed(exe, ".old")));
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(app->Settings().SkippedBuild, "");
  EXPECT_FALSE(app->Settings().ManualUpdate);

  // With no launcher block recorded, the running version is the one skipped.
  fs::remove_all(root / "settings.json");
  ASSERT_EQ(code(app->RollbackLauncher()), "ok");
  EXPECT_EQ(app->Settings().SkippedBuild, "1.2.2");
  EXPECT_TRUE(starts(exe));
}

TEST_F(UpdateTest, AFailedRestartPutsBothBuildsBack) {
  // The previous build cannot start (not a program): the rollback puts everything back.
  user.box.Write(suffixed(exe, ".old"), "not a program");
  fs::permissions(suffixed(exe, ".old"), fs::perms(0644));
  auto r = rollbackLauncher(exe, {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), ::testing::StartsWith("rollback: "));
  EXPECT_EQ(Sandbox::Read(exe), current);
  EXPECT_EQ(Sandbox::Read(suffixed(exe, ".old")), "not a program");
  EXPECT_FALSE(fs::exists(suffixed(exe, ".new")));

  // The same for an update whose build cannot start.
  user.box.Write(suffixed(exe, ".new"), "not a program either");
  auto u = swapAndRestart(exe, suffixed(exe, ".new"), {});
  ASSERT_FALSE(u);
  EXPECT_THAT(u.error().Message(), ::testing::StartsWith("update: "));
  EXPECT_EQ(Sandbox::Read(exe), current);
  EXPECT_TRUE(starts(exe));
}

}  // namespace
}  // namespace tavrin::app
