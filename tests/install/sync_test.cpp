#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/files.hpp"
#include "core/files_system.hpp"
#include "core/sha256.hpp"
#include "install/installer.hpp"
#include "recorder.hpp"
#include "support/package_server.hpp"
#include "support/system.hpp"
#include "support/wait.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin::install {
namespace {

using namespace std::chrono_literals;
using manifest::Manifest;
using manifest::Package;
using testing::PackageServer;
using testing::Reply;
using testing::ZipEntry;

// A small modpack on the fake server: the loader, two client mods (one with nested folders), a
// server-only mod and a config set.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Schema = 1;
    m.Modpack.Version = "12";
    m.Loader = publish("denikson-BepInExPack_Valheim", "5.4", "both",
                       {{"BepInExPack_Valheim/winhttp.dll", "proxy"},
                        {"BepInExPack_Valheim/BepInEx/core/BepInEx.Preloader.dll", "pre"},
                        {"BepInExPack_Valheim/BepInEx/config/BepInEx.cfg", "loader settings"}});
    m.Mods.push_back(publish("A-B", "1.0", "client", {{"plugins/B.dll", "b"}, {"config/B.cfg", "b cfg"}}));
    m.Mods.back().Title = "Бэ";
    m.Mods.push_back(publish("C-D", "2.0", "both",
                             {{"plugins/sub/deep/x.dll", "x"}, {"plugins/sub/y.dll", "y"}, {"D.dll", "d"}, {"config/cd/z.cfg", "z"}}));
    m.Mods.push_back(publish("S-Server", "1", "server", {{"plugins/S.dll", "s"}}));
    publishConfigs("13", {{"B.cfg", "set b"}, {"sub/c.cfg", "set c"}});
    in = fresh();
  }

  Package publish(const std::string& name, const std::string& version, const std::string& side,
                  const std::vector<ZipEntry>& entries) {
    std::string bytes = testing::ZipBytes(entries);
    std::string path = "/" + name + "-" + version + ".zip";
    server.Serve(path, bytes);
    Package p;
    p.Name = name;
    p.Version = version;
    p.Side = side;
    p.URL = server.URL(path);
    p.SHA256 = core::Sha256Hex(bytes);
    return p;
  }
  void publishConfigs(const std::string& version, const std::vector<ZipEntry>& entries) {
    Package p = publish("configs", version, "", entries);
    m.Configs = {version, p.URL, p.SHA256};
  }

  Installer fresh() {
    rec.Clear();
    Installer i;
    i.Profile = box / "profile";
    i.Cache = box / "cache";
    i.HTTP = &client;
    i.RetryPause = 10ms;
    rec.Attach(i);
    return i;
  }
  core::Result<void> sync() {
    in = fresh();
    return in.Sync(ctx, m);
  }
  // A sync whose first flush of staged files fails (a file that another program holds, on Windows).
  core::Result<void> syncRefusingFlushes() {
    std::atomic<bool> refused = false;
    core::detail::InjectFileFault([&](core::detail::FileOp op, const fs::path&) -> std::optional<core::Error> {
      if (op != core::detail::FileOp::Flush || refused.exchange(true)) return std::nullopt;
      return core::Error("flush refused", core::ErrorKind::Other);
    });
    auto r = sync();
    core::detail::InjectFileFault({});
    return r;
  }
  // An empty profile and cache, and a new installer for them.
  void startOver() {
    fs::remove_all(box / "cache");
    fs::remove_all(profile());
    in = fresh();
  }
  fs::path profile() const { return box / "profile"; }
  // The temporary files left in the profile.
  std::vector<fs::path> temporaries() const {
    std::vector<fs::path> left;
    for (const auto& e : fs::recursive_directory_iterator(profile()))
      if (e.path().filename().string().ends_with(".tavrin-tmp")) left.push_back(e.path());
    return left;
  }

  testing::Sandbox box;
  PackageServer server;
  core::HttpClient client;
  core::Context ctx = core::Context::Background();
  Manifest m;
  Installer in;
  Recorder rec;
};

TEST_F(SyncTest, FreshProfileInstallsEverythingInOrder) {
  ASSERT_TRUE(sync());
  // A-B's own B.cfg, as shipped, holds no edit: the set replaces it and nothing is kept.
  EXPECT_EQ(rec.KeysWithout("get"), (std::vector<std::string>{"loader", "installed", "installed", "configs"}));
  EXPECT_EQ(rec.Keyed("get").size(), 4u);
  EXPECT_FALSE(fs::exists(profile() / "config-backup"));
  EXPECT_EQ(rec.Keyed("loader")[0].args, std::vector<std::string>{"denikson-BepInExPack_Valheim-5.4"});
  EXPECT_EQ(rec.Keyed("installed")[1].args, (std::vector<std::string>{"C-D", "2.0", "4"}));
  EXPECT_EQ(rec.Keyed("configs")[0].args, std::vector<std::string>{"13"});

  ASSERT_EQ(rec.stages.size(), 5u);
  std::vector<std::tuple<std::string, std::string, std::string, double>> want = {
      {"loader", "BepInEx", "5.4", 0.0}, {"mod", "A-B", "1.0", 1.0 / 4}, {"mod", "C-D", "2.0", 2.0 / 4},
      {"configs", "configs", "13", 3.0 / 4}, {"done", "", "", 1.0}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& s = rec.stages[i];
    EXPECT_EQ(std::tie(s.kind, s.name, s.version), std::tie(std::get<0>(want[i]), std::get<1>(want[i]), std::get<2>(want[i])));
    EXPECT_DOUBLE_EQ(s.fraction, std::get<3>(want[i]));
  }

  EXPECT_EQ(core::Dump(ToJson(in.Changes)),
            R"({"installed":[{"name":"A-B","title":"Бэ","to":"1.0"},{"name":"C-D","to":"2.0"}]})");
  EXPECT_EQ(server.Requests("/S-Server-1.zip"), 0);
  EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/config/B.cfg"), "set b");
  EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/config/sub/c.cfg"), "set c");

  auto state = in.LoadState();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Loader, "denikson-BepInExPack_Valheim-5.4");
  EXPECT_EQ(state->Configs, "13");
  EXPECT_EQ(state->Mods.at("C-D").Files, (std::vector<std::string>{"BepInEx/plugins/C-D/sub/deep/x.dll",
                                                                   "BepInEx/plugins/C-D/sub/y.dll",
                                                                   "BepInEx/plugins/C-D/D.dll",
                                                                   "BepInEx/config/cd/z.cfg"}));
  // Indented with one space, keys in their fixed order.
  std::string text = testing::Sandbox::Read(profile() / "tavrin-state.json");
  EXPECT_TRUE(text.starts_with("{\n \"loader\": \"denikson-BepInExPack_Valheim-5.4\",\n \"loader_sha256\": \"" + m.Loader.SHA256 +
                               "\",\n \"mods\": {\n  \"A-B\": {\n   \"version\": \"1.0\",\n   \"sha256\": \"" + m.Mods[0].SHA256 +
                               "\",\n   \"files\": [\n"))
      << text;
  EXPECT_TRUE(in.Complete(m));
}

TEST_F(SyncTest, UpToDateProfileMakesNoRequestAndWritesNothing) {
  ASSERT_TRUE(sync());
  const int before = server.TotalRequests();
  const std::string state = testing::Sandbox::Read(profile() / "tavrin-state.json");
  Age(profile() / "tavrin-state.json");
  Age(profile() / "BepInEx/config/B.cfg");

  ASSERT_TRUE(sync());
  EXPECT_EQ(server.TotalRequests(), before);
  EXPECT_TRUE(rec.lines.empty());
  ASSERT_EQ(rec.stages.size(), 1u);
  EXPECT_EQ(rec.stages[0].kind, "done");
  EXPECT_DOUBLE_EQ(rec.stages[0].fraction, 1.0);
  EXPECT_TRUE(in.Changes.Empty());
  EXPECT_EQ(core::Dump(ToJson(in.Changes)), "{}");
  EXPECT_EQ(testing::Sandbox::Read(profile() / "tavrin-state.json"), state);
  EXPECT_FALSE(Touched(profile() / "tavrin-state.json"));
  EXPECT_FALSE(Touched(profile() / "BepInEx/config/B.cfg"));
  EXPECT_TRUE(in.Complete(m));
}

TEST_F(SyncTest, DeletedFileRepairsItsPackageFromTheCache) {
  ASSERT_TRUE(sync());
  const int before = server.TotalRequests();
  fs::remove(profile() / "BepInEx/plugins/C-D/sub/y.dll");
  EXPECT_FALSE(in.Complete(m));

  ASSERT_TRUE(sync());
  EXPECT_EQ(server.TotalRequests(), before);  // archives come from the cache
  EXPECT_EQ(core::Dump(ToJson(in.Changes)), R"({"replaced":[{"name":"C-D","from":"2.0","to":"2.0"}]})");
  EXPECT_EQ(rec.Keys(), (std::vector<std::string>{"replacing", "installed", "configs"}));
  EXPECT_EQ(rec.Keyed("replacing")[0].format, "%s %s removed (replacing with %s)");
  EXPECT_EQ(rec.Keyed("replacing")[0].args, (std::vector<std::string>{"C-D", "2.0", "2.0"}));
  EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/plugins/C-D/sub/y.dll"), "y");
  EXPECT_TRUE(in.Complete(m));
}

TEST_F(SyncTest, SideChangeRemovesThePackageAndPrunesItsFolders) {
  ASSERT_TRUE(sync());
  box.Write("profile/BepInEx/config/cd/mine.cfg", "mine");
  m.Mods[1].Side = "server";
  ASSERT_TRUE(sync());
  EXPECT_EQ(core::Dump(ToJson(in.Changes)), R"({"removed":[{"name":"C-D","from":"2.0"}]})");
  EXPECT_EQ(rec.Keys(), (std::vector<std::string>{"removed", "configs"}));
  EXPECT_EQ(rec.Keyed("removed")[0].args, std::vector<std::string>{"C-D"});
  ASSERT_EQ(rec.stages.size(), 3u);
  EXPECT_EQ(rec.stages[0].kind, "remove");
  EXPECT_EQ(rec.stages[0].version, "2.0");
  EXPECT_DOUBLE_EQ(rec.stages[0].fraction, 2.0 / 3);
  // The emptied folders are gone; the one that still holds a file stays.
  EXPECT_FALSE(fs::exists(profile() / "BepInEx/plugins/C-D"));
  EXPECT_TRUE(fs::exists(profile() / "BepInEx/plugins/A-B/B.dll"));
  EXPECT_FALSE(fs::exists(profile() / "BepInEx/config/cd/z.cfg"));
  EXPECT_TRUE(fs::exists(profile() / "BepInEx/config/cd/mine.cfg"));
  EXPECT_FALSE(in.LoadState()->Mods.contains("C-D"));
}

TEST_F(SyncTest, RemovingTheLastFilesPrunesUpToTheProfile) {
  fs::create_directories(profile());
  box.Write("profile/a/b/c/one.dll", "1");
  box.Write("profile/a/b/two.dll", "2");
  box.Write("profile/a/keep.txt", "k");
  ASSERT_TRUE(in.removeFiles({"a/b/two.dll", "a/b/c/one.dll", "a/b/missing.dll"}));
  EXPECT_FALSE(fs::exists(profile() / "a/b"));
  EXPECT_TRUE(fs::exists(profile() / "a/keep.txt"));
  ASSERT_TRUE(in.removeFiles({"a/keep.txt"}));
  EXPECT_FALSE(fs::exists(profile() / "a"));
  EXPECT_TRUE(fs::exists(profile()));

  box.Write("outside.dll", "x");
  auto bad = in.removeFiles({"../outside.dll"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unsafe path in tavrin-state.json: ../outside.dll");
  EXPECT_TRUE(fs::exists(box / "outside.dll"));
}

TEST_F(SyncTest, StraysSweptWhilePlainFilesStay) {
  ASSERT_TRUE(sync());
  box.Write("profile/BepInEx/plugins/Manual/x.dll", "m");
  box.Write("profile/BepInEx/plugins/readme.txt", "r");
  box.Write("profile/BepInEx/patchers/Old/p.dll", "p");
  fs::create_directories(box / "elsewhere");
  box.Write("elsewhere/kept.dll", "k");
  if (testing::kSymlinks) {
    fs::create_directory_symlink(box / "elsewhere", profile() / "BepInEx/plugins/Linked");
    fs::create_directory_symlink(box / "elsewhere", profile() / "BepInEx/plugins/Manual/inner-link");
  }

  ASSERT_TRUE(sync());
  EXPECT_EQ(in.Changes.Strays, (std::vector<std::string>{"BepInEx/plugins/Manual", "BepInEx/patchers/Old"}));
  auto stray = rec.Keyed("stray");
  ASSERT_EQ(stray.size(), 2u);
  EXPECT_EQ(stray[0].format, "%s removed from BepInEx/%s: no package of the modpack owns it");
  EXPECT_EQ(stray[0].args, (std::vector<std::string>{"Manual", "plugins"}));
  EXPECT_EQ(stray[1].args, (std::vector<std::string>{"Old", "patchers"}));
  EXPECT_EQ(rec.Keys().back(), "configs");
  EXPECT_TRUE(fs::exists(profile() / "BepInEx/plugins/readme.txt"));
  EXPECT_TRUE(fs::exists(profile() / "BepInEx/plugins/A-B/B.dll"));
  EXPECT_TRUE(fs::exists(box / "elsewhere/kept.dll"));  // a link is not a folder of ours to sweep, nor entered
  EXPECT_FALSE(fs::exists(fs::symlink_status(profile() / "BepInEx/plugins/Manual")));
}

TEST_F(SyncTest, MissingProxyReinstallsTheLoader) {
  ASSERT_TRUE(sync());
  fs::remove(profile() / "winhttp.dll");
  EXPECT_FALSE(in.Complete(m));
  ASSERT_TRUE(sync());
  EXPECT_EQ(rec.Keys(), (std::vector<std::string>{"loader", "configs"}));
  EXPECT_TRUE(fs::exists(profile() / "winhttp.dll"));
}

TEST_F(SyncTest, LoaderUpdateKeepsItsSettingsFile) {
  ASSERT_TRUE(sync());
  box.Write("profile/BepInEx/config/BepInEx.cfg", "player's");
  m.Loader = publish("denikson-BepInExPack_Valheim", "5.5", "both",
                     {{"BepInExPack_Valheim/winhttp.dll", "proxy 2"},
                      {"BepInExPack_Valheim/BepInEx/config/BepInEx.cfg", "new settings"}});
  ASSERT_TRUE(sync());
  EXPECT_EQ(testing::Sandbox::Read(profile() / "winhttp.dll"), "proxy 2");
  EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/config/BepInEx.cfg"), "player's");
  EXPECT_EQ(in.LoadState()->Loader, "denikson-BepInExPack_Valheim-5.5");
}

// A batch whose flush fails never takes its place: the state keeps the loader it had, no "loader" line is
// said, nothing staged is left, and the next sync installs the new loader.
TEST_F(SyncTest, ABatchWhoseFlushFailsIsNotRecorded) {
  ASSERT_TRUE(sync());
  m.Loader = publish("denikson-BepInExPack_Valheim", "5.5", "both",
                     {{"BepInExPack_Valheim/winhttp.dll", "proxy 2"},
                      {"BepInExPack_Valheim/BepInEx/config/BepInEx.cfg", "new settings"}});
  auto r = syncRefusingFlushes();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "flush refused");
  EXPECT_EQ(in.LoadState()->Loader, "denikson-BepInExPack_Valheim-5.4");
  EXPECT_TRUE(rec.Keyed("loader").empty());
  EXPECT_EQ(testing::Sandbox::Read(profile() / "winhttp.dll"), "proxy");
  EXPECT_EQ(temporaries(), std::vector<fs::path>{});
  EXPECT_FALSE(in.Complete(m));

  ASSERT_TRUE(sync());
  EXPECT_EQ(rec.Keyed("loader").size(), 1u);
  EXPECT_EQ(in.LoadState()->Loader, "denikson-BepInExPack_Valheim-5.5");
  EXPECT_EQ(testing::Sandbox::Read(profile() / "winhttp.dll"), "proxy 2");
  EXPECT_TRUE(in.Complete(m));
}

// A download's lines are journaled as they happen, not once its archive is taken: "get" while the
// transfer waits for data that does not come, "retry" before its pause. The sync is cancelled once the
// line is there.
TEST_F(SyncTest, DownloadLinesAreJournaledAsTheyHappen) {
  struct Case {
    std::string what, key;
    Reply first;
  };
  for (const auto& c : std::vector<Case>{{"get, the transfer stalled", "get", Reply{.stallAfter = 10, .stallFor = 30s}},
                                         {"retry, before its pause", "retry", Reply{.status = 503}}}) {
    SCOPED_TRACE(c.what);
    startOver();
    server.Script("/A-B-1.0.zip", {c.first});
    in.RetryPause = 30s;
    auto cancel = ctx.WithCancel();
    std::atomic<bool> said = false;
    std::thread canceller([&] {
      said = testing::WaitUntil([&] {
        for (const auto& l : rec.Keyed(c.key))
          if (l.args.at(0) == "A-B-1.0") return true;
        return false;
      });
      cancel.Cancel();
    });
    auto r = in.Sync(cancel, m);
    canceller.join();
    EXPECT_TRUE(said);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(core::ErrorKind::Cancelled)) << r.error().Message();
  }
}

// Download lines are journaled even when the batch of their archives then fails to take its place.
TEST_F(SyncTest, DownloadLinesOfAFailedBatchStay) {
  auto r = syncRefusingFlushes();
  ASSERT_FALSE(r);
  std::vector<std::string> got;
  for (const auto& l : rec.Keyed("get")) got.push_back(l.args.at(0));
  std::sort(got.begin(), got.end());  // the downloads run side by side
  EXPECT_EQ(got, (std::vector<std::string>{"A-B-1.0", "C-D-2.0", "denikson-BepInExPack_Valheim-5.4"}));
  EXPECT_TRUE(rec.Keyed("installed").empty());
}

// A mod's own config file (C-D ships config/cd/z.cfg "z") is saved into the set's backup folder before an
// update or a removal would lose the player's edit, and only then.
TEST_F(SyncTest, ModUpdateOrRemovalKeepsThePlayersConfigEdit) {
  struct Case {
    std::string what;
    std::string edit;  // the live file before the change; "" leaves the shipped one
    std::string next;  // z.cfg of C-D 2.1; "" removes C-D from the client side instead
    bool kept;
  };
  for (const auto& c : std::vector<Case>{{"edited, updated", "speed = 7", "speed = 1", true},
                                         {"edited, removed", "speed = 7", "", true},
                                         {"shipped, updated", "", "speed = 1", false},
                                         {"shipped, removed", "", "", false},
                                         {"edit equals the new default", "speed = 1", "speed = 1", false}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(box / "profile");
    m = Manifest{};
    SetUp();
    ASSERT_TRUE(sync());
    if (!c.edit.empty()) box.Write("profile/BepInEx/config/cd/z.cfg", c.edit);
    if (c.next.empty()) {
      m.Mods[1].Side = "server";
    } else {
      m.Mods[1] = publish("C-D", "2.1", "both", {{"plugins/sub/y.dll", "y"}, {"config/cd/z.cfg", c.next}});
    }
    ASSERT_TRUE(sync());
    const fs::path backup = profile() / "config-backup/13/cd/z.cfg";
    EXPECT_EQ(fs::exists(backup), c.kept);
    auto lines = rec.Keyed("configs_backup");
    if (!c.kept) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    EXPECT_EQ(testing::Sandbox::Read(backup), c.edit);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args, (std::vector<std::string>{"1", "config-backup", "13"}));
    EXPECT_EQ(rec.Keys().front(), c.next.empty() ? "configs_backup" : "get") << "saved before anything is removed";
    EXPECT_EQ(in.ConfigBackups().front(), "13");
    auto restored = in.RestoreConfigs();
    ASSERT_TRUE(restored) << restored.error().Message();
    EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/config/cd/z.cfg"), c.edit);
  }
}

TEST_F(SyncTest, WithoutConfigSetNoConfigStepRuns) {
  m.Configs.URL.clear();
  ASSERT_TRUE(sync());
  EXPECT_TRUE(rec.Keyed("configs").empty());
  EXPECT_EQ(in.LoadState()->Configs, "");
  m.Configs.Version = "99";
  EXPECT_TRUE(in.Complete(m));

  m.Configs = {"13", server.URL("/configs-13.zip"), core::Sha256Hex(testing::ZipBytes({{"B.cfg", "set b"}, {"sub/c.cfg", "set c"}}))};
  EXPECT_FALSE(in.Complete(m));  // a new set version is wanted
  auto again = sync();
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(rec.Keys(), (std::vector<std::string>{"get", "configs"}));  // B.cfg is as A-B shipped it
}

// The loader's settings file as the loader ships it is no edit: a set applied over it keeps nothing, on a
// fresh profile and again after a reinstall, whose sync so leaves the player's saved edit of the same file
// in its backup, for the restore that follows.
TEST_F(SyncTest, ShippedDefaultsAreNoEditsToKeep) {
  m.Loader = publish("denikson-BepInExPack_Valheim", "5.4", "both",
                     {{"BepInExPack_Valheim/winhttp.dll", "proxy"},
                      {"BepInExPack_Valheim/BepInEx/config/BepInEx.cfg", "Enabled = true"}});
  publishConfigs("13", {{"BepInEx.cfg", "Enabled = false"}, {"B.cfg", "set b"}});
  ASSERT_TRUE(sync());
  EXPECT_TRUE(rec.Keyed("configs_backup").empty());
  EXPECT_FALSE(fs::exists(profile() / "config-backup"));
  EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/config/BepInEx.cfg"), "Enabled = false");

  box.Write("profile/BepInEx/config/BepInEx.cfg", "Enabled = maybe");
  publishConfigs("14", {{"BepInEx.cfg", "Enabled = false"}, {"B.cfg", "set b"}});
  ASSERT_TRUE(sync());
  EXPECT_EQ(FilesBelow(profile() / "config-backup"), std::vector<std::string>{"14/BepInEx.cfg"});

  // The reinstall drops the installed files and the state, and syncs.
  for (const char* rel : {"BepInEx", "tavrin-state.json", "winhttp.dll"}) fs::remove_all(profile() / rel);
  ASSERT_TRUE(sync());
  EXPECT_TRUE(rec.Keyed("configs_backup").empty());
  EXPECT_EQ(FilesBelow(profile() / "config-backup"), std::vector<std::string>{"14/BepInEx.cfg"});
  EXPECT_EQ(testing::Sandbox::Read(profile() / "config-backup/14/BepInEx.cfg"), "Enabled = maybe");
  EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/config/BepInEx.cfg"), "Enabled = false");
  auto restored = in.RestoreConfigs();
  ASSERT_TRUE(restored) << restored.error().Message();
  EXPECT_EQ(restored->From, "14");
  EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/config/BepInEx.cfg"), "Enabled = maybe");
}

// The state keeps each archive's SHA-256: a manifest that corrects a digest without a new version has
// the loader and the package installed again. A state written before digests were kept reads as before:
// what it records stays installed.
TEST_F(SyncTest, ACorrectedDigestInstallsTheArchiveAgain) {
  ASSERT_TRUE(sync());
  auto correct = [&](const std::string& mark) {
    m.Loader = publish("denikson-BepInExPack_Valheim", "5.4", "both", {{"BepInExPack_Valheim/winhttp.dll", "proxy " + mark}});
    m.Mods[0] = publish("A-B", "1.0", "client", {{"plugins/B.dll", "b " + mark}, {"config/B.cfg", "b cfg"}});
  };
  correct("corrected");
  EXPECT_FALSE(in.Complete(m));
  ASSERT_TRUE(sync());
  EXPECT_EQ(core::Dump(ToJson(in.Changes)), R"({"replaced":[{"name":"A-B","from":"1.0","to":"1.0"}]})");
  EXPECT_EQ(rec.Keyed("loader").size(), 1u);
  EXPECT_EQ(testing::Sandbox::Read(profile() / "winhttp.dll"), "proxy corrected");
  EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/plugins/A-B/B.dll"), "b corrected");
  auto st = in.LoadState();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->LoaderSHA256, m.Loader.SHA256);
  EXPECT_EQ(st->Mods.at("A-B").SHA256, m.Mods[0].SHA256);
  EXPECT_TRUE(in.Complete(m));

  // The same state as an older launcher wrote it, without digests.
  auto older = core::ParseJson(testing::Sandbox::Read(profile() / "tavrin-state.json"));
  ASSERT_TRUE(older);
  older->erase("loader_sha256");
  for (auto& [name, entry] : (*older)["mods"].items()) entry.erase("sha256");
  box.Write("profile/tavrin-state.json", older->dump());
  correct("again");
  EXPECT_TRUE(in.Complete(m));
  ASSERT_TRUE(sync());
  EXPECT_TRUE(in.Changes.Empty());
  EXPECT_TRUE(rec.lines.empty());
  EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/plugins/A-B/B.dll"), "b corrected");
}

TEST_F(SyncTest, InvalidStateFileFailsSyncAndComplete) {
  ASSERT_TRUE(sync());
  box.Write("profile/tavrin-state.json", "{not json");
  EXPECT_FALSE(in.Complete(m));
  auto r = sync();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("state: ")) << r.error().Message();
  box.Write("profile/tavrin-state.json", R"({"loader": 5})");
  r = sync();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("state: json: ")) << r.error().Message();
}

TEST_F(SyncTest, NullModsAndFilesReadAsEmpty) {
  fs::create_directories(profile());
  box.Write("profile/tavrin-state.json", R"({"loader": "x", "mods": {"A-B": {"version": "1.0", "files": null}}})");
  auto st = in.LoadState();
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(st->Mods.at("A-B").Files.empty());
  box.Write("profile/tavrin-state.json", R"({"loader": "x", "mods": null})");
  st = in.LoadState();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Mods.empty());
}

// Cancelled while C-D's download stalls, once the installer has staged A-B and waits for C-D (downloads
// run ahead, so the server's first request for C-D alone can come before A-B is unpacked).
TEST_F(SyncTest, CancelledInTheMiddleKeepsWhatWasInstalled) {
  server.Script("/C-D-2.0.zip", {Reply{.stallAfter = 10, .stallFor = 10s}});
  auto cancel = ctx.WithCancel();
  std::atomic<bool> atCD = false;
  std::thread canceller([&] {
    testing::WaitUntil([&] { return atCD && server.Requests("/C-D-2.0.zip") > 0; });
    cancel.Cancel();
  });
  in = fresh();
  in.Status = [&](const std::string& kind, const std::string& name, const std::string&, double) {
    if (kind == "mod" && name == "C-D") atCD = true;
  };
  auto r = in.Sync(cancel, m);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(core::ErrorKind::Cancelled)) << r.error().Message();
  auto st = in.LoadState();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Loader, "denikson-BepInExPack_Valheim-5.4");
  EXPECT_TRUE(st->Mods.contains("A-B"));
  EXPECT_FALSE(st->Mods.contains("C-D"));
  EXPECT_EQ(st->Configs, "");
}

// Kept connections are reused: no more connections to a host than downloads run at a time.
TEST_F(SyncTest, ConnectionsPerHostAtMostTheDownloadsAtATime) {
  // A mod from a second host joins the pack.
  PackageServer other;
  const std::string bytes = testing::ZipBytes({{"plugins/F.dll", "f"}});
  other.Serve("/E-F-1.zip", bytes);
  Package ef;
  ef.Name = "E-F";
  ef.Version = "1";
  ef.Side = "client";
  ef.URL = other.URL("/E-F-1.zip");
  ef.SHA256 = core::Sha256Hex(bytes);
  m.Mods.push_back(ef);
  for (int lanes : {1, kDownloads}) {
    SCOPED_TRACE(lanes);
    startOver();
    const int requests = server.TotalRequests(), here = server.Connections(), there = other.Connections();
    core::HttpClient own;  // after `other`, so that its kept connections close before `other` stops
    in.HTTP = &own;
    in.Downloads = lanes;
    ASSERT_TRUE(in.Sync(ctx, m));
    EXPECT_EQ(server.TotalRequests() - requests, 4);  // the loader, two mods and the config set
    EXPECT_GE(server.Connections() - here, 1);
    EXPECT_LE(server.Connections() - here, lanes);
    EXPECT_EQ(other.Connections() - there, 1);
  }
}

// The loader pack listed among the mods at the same version: both name one cache file, which is
// downloaded once, not by two lanes into one partial file. The server answers slowly enough for both
// lanes to ask at once.
TEST_F(SyncTest, OneDownloadPerCacheName) {
  PackageServer slow(testing::Link{.headDelay = 300ms});
  const std::string bytes = testing::ZipBytes({{"BepInExPack_Valheim/winhttp.dll", "proxy"}});
  slow.Serve("/pack.zip", bytes);
  m.Loader.URL = slow.URL("/pack.zip");
  m.Loader.SHA256 = core::Sha256Hex(bytes);
  Package twin = m.Loader;
  twin.Side = "client";
  m.Mods.insert(m.Mods.begin(), twin);
  core::HttpClient own;  // after `slow`, so that its kept connections close before `slow` stops
  in.HTTP = &own;
  ASSERT_TRUE(in.Sync(ctx, m));
  EXPECT_EQ(slow.Requests("/pack.zip"), 1);
  EXPECT_TRUE(in.Complete(m));

  // The same cache name with another checksum is refused, not downloaded over the first.
  startOver();
  in.HTTP = &own;
  m.Mods[0].SHA256 = std::string(64, '0');
  auto r = in.Sync(ctx, m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "denikson-BepInExPack_Valheim-5.4: listed twice with different checksums");
  EXPECT_EQ(in.LoadState()->Loader, "denikson-BepInExPack_Valheim-5.4");
}

// The next archive downloads while the one before it is unpacked: the installer's stage for A-B waits
// (as a slow disk would) until the server has been asked for C-D, which only the download stage can ask.
// With two downloads at a time, the second starts while the first is still being received.
TEST_F(SyncTest, DownloadsRunAheadOfUnpacking) {
  for (int lanes : {1, 2}) {
    SCOPED_TRACE(lanes);
    startOver();
    in.Downloads = lanes;
    const int asked = server.Requests("/C-D-2.0.zip");
    bool cdAskedFirst = false;
    auto cdAsked = [&] { return testing::WaitUntil([&] { return server.Requests("/C-D-2.0.zip") > asked; }); };
    if (lanes == 1) {
      in.Status = [&](const std::string& kind, const std::string& name, const std::string&, double) {
        if (kind == "mod" && name == "A-B") cdAskedFirst = cdAsked();
      };
    } else {
      in.Progress = [&](const std::string& name, std::int64_t, std::int64_t) {
        if (name == "A-B-1.0" && !cdAskedFirst) cdAskedFirst = cdAsked();
      };
    }
    ASSERT_TRUE(in.Sync(ctx, m));
    EXPECT_TRUE(cdAskedFirst);
    EXPECT_TRUE(in.Complete(m));
  }
}

// An archive that cannot be unpacked fails the sync after the ones before it are in place and recorded,
// as if each had been installed on its own, and leaves nothing of its own behind.
TEST_F(SyncTest, ABrokenArchiveLeavesTheOnesBeforeItInstalled) {
  m.Mods[1] = publish("C-D", "2.0", "client", {{"plugins/fine.dll", "fine"}, {"plugins/../../../../x.dll", "evil"}});
  // One batch for all, and a batch per archive (the one before the broken archive still flushing).
  for (std::int64_t batch : {std::int64_t{0}, std::int64_t{1}}) {
    SCOPED_TRACE(batch);
    startOver();
    in.BatchBytes = batch;
    auto r = in.Sync(ctx, m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "C-D-2.0: unsafe path in archive: ../x.dll");
    auto st = in.LoadState();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Loader, "denikson-BepInExPack_Valheim-5.4");
    EXPECT_EQ(st->Mods.size(), 1u);
    EXPECT_TRUE(st->Mods.contains("A-B"));
    EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/plugins/A-B/B.dll"), "b");
    EXPECT_EQ(rec.KeysWithout("get"), (std::vector<std::string>{"loader", "installed"}));
    EXPECT_EQ(rec.Keyed("get").size(), 3u);
    EXPECT_EQ(temporaries(), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(profile() / "BepInEx/plugins/C-D/fine.dll"));
  }
}

// An archive that writes a file the open batch already holds (shared.cfg of C-D), then fails: the
// packages before it stay installed and recorded, the file holds their bytes, and the failed archive
// leaves nothing behind. With and without a replacement (which settles the batch before it) first.
TEST_F(SyncTest, AFailureAfterAFileStagedAgainKeepsThePackagesBeforeIt) {
  const Package cd = publish("C-D", "2.0", "client", {{"plugins/D.dll", "d"}, {"config/shared.cfg", "from c"}});
  const Package ef = publish("E-F", "1", "client", {{"config/shared.cfg", "from e"}, {"plugins/../../../../x.dll", "evil"}});
  for (bool replacement : {false, true}) {
    SCOPED_TRACE(replacement ? "after a replacement" : "fresh profile");
    startOver();
    m.Mods = {publish("A-B", "1.0", "client", {{"plugins/B.dll", "b"}})};
    if (replacement) {
      ASSERT_TRUE(sync());
      m.Mods[0] = publish("A-B", "1.1", "client", {{"plugins/B.dll", "b 1.1"}});
    }
    m.Mods.push_back(cd);
    m.Mods.push_back(ef);
    auto r = sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "E-F-1: unsafe path in archive: ../x.dll");
    auto st = in.LoadState();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Loader, "denikson-BepInExPack_Valheim-5.4");
    ASSERT_TRUE(st->Mods.contains("A-B"));
    EXPECT_EQ(st->Mods.at("A-B").Version, replacement ? "1.1" : "1.0");
    ASSERT_TRUE(st->Mods.contains("C-D"));
    EXPECT_EQ(st->Mods.at("C-D").Files, (std::vector<std::string>{"BepInEx/plugins/C-D/D.dll", "BepInEx/config/shared.cfg"}));
    EXPECT_FALSE(st->Mods.contains("E-F"));
    EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/plugins/A-B/B.dll"), replacement ? "b 1.1" : "b");
    EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/config/shared.cfg"), "from c");
    EXPECT_EQ(rec.Keyed("installed").size(), 2u);
    EXPECT_EQ(temporaries(), std::vector<fs::path>{});
  }
}

// Each archive a batch of its own: a batch's flush runs while the next is staged, and the sync reads as
// with one batch. A file that two packages ship is staged by the second while the first one's batch
// waits for its flush: that batch takes its place first, and the second package's bytes win.
TEST_F(SyncTest, BatchesOfOneArchiveEndAsOneBatchDoes) {
  m.Mods[0] = publish("A-B", "1.0", "client", {{"plugins/B.dll", "b"}, {"config/shared.cfg", "from a"}});
  m.Mods[1] = publish("C-D", "2.0", "client", {{"plugins/D.dll", "d"}, {"config/shared.cfg", "from c"}});
  for (std::int64_t batch : {std::int64_t{0}, std::int64_t{1}}) {
    SCOPED_TRACE(batch);
    startOver();
    in.BatchBytes = batch;
    ASSERT_TRUE(in.Sync(ctx, m));
    EXPECT_EQ(rec.KeysWithout("get"), (std::vector<std::string>{"loader", "installed", "installed", "configs"}));
    EXPECT_EQ(rec.Keyed("get").size(), 4u);
    EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/config/shared.cfg"), "from c");
    EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/plugins/A-B/B.dll"), "b");
    EXPECT_EQ(testing::Sandbox::Read(profile() / "BepInEx/plugins/C-D/D.dll"), "d");
    auto st = in.LoadState();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Mods.at("A-B").Files, (std::vector<std::string>{"BepInEx/plugins/A-B/B.dll", "BepInEx/config/shared.cfg"}));
    EXPECT_EQ(st->Mods.at("C-D").Files, (std::vector<std::string>{"BepInEx/plugins/C-D/D.dll", "BepInEx/config/shared.cfg"}));
    EXPECT_EQ(temporaries(), std::vector<fs::path>{});
    EXPECT_TRUE(in.Complete(m));
  }
}

TEST_F(SyncTest, FailedPackageIsNamedInTheError) {
  m.Mods[0].SHA256 = std::string(64, '0');
  in = fresh();
  in.Attempts = 2;
  auto r = in.Sync(ctx, m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "A-B-1.0: checksum mismatch");

  m.Mods[0] = publish("A-B", "1.0", "client", {{"plugins/../../../../x.dll", "evil"}});
  r = sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "A-B-1.0: unsafe path in archive: ../x.dll");
}

}  // namespace
}  // namespace tavrin::install
