// The sample community site's contract, read with the launcher's own code over real HTTP on loopback:
// the installer syncs its modpack and the next one, the status and chat documents parse, and the switches
// make it misbehave the way the page must be able to show.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <set>

#include "app/status.hpp"
#include "chat/chat.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/sha256.hpp"
#include "install/doorstop.hpp"
#include "install/installer.hpp"
#include "manifest/manifest.hpp"
#include "sign/minisign.hpp"
#include "site.hpp"
#include "support/signing.hpp"
#include "support/sandbox.hpp"
#include "support/wait.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test a private sandbox folder and a running site, and puts the requests through one
// shared HTTP client. SetUp starts the site, a test flips its switches through Set, and the
// helpers then fetch whatever the site serves at that moment. A manifest already held in a
// variable therefore keeps its old contents after a switch. The chat test gets only its address
// from the fixture and runs the launcher's chat client on a second thread.
struct SampleSite : ::testing::Test {
  testing::Sandbox box;
  core::HttpClient http{20s};
  std::unique_ptr<sample::Site> site;

  void SetUp() override {
    box.Write("launcher-next", "the next launcher build");
    // Port 0 lets the system pick a free port, so URL() is read only after Start has succeeded.
    sample::Options opt{.port = 0, .password = "pw", .launcherFile = box / "launcher-next"};
    // The site's clock is compressed so that days, restarts and chat lines pass within a test. The
    // delays have to stay in step with the clients: slowDelay at 3s lies above the 200ms client of
    // the switches test and below the fixture's 20s one.
    opt.timing = {.tick = 20ms, .chatEvery = 50ms, .day = 2s, .restartEvery = 2s, .restartNotice = 1s,
                  .slowDelay = 3s, .slowBytesPerSecond = 1 << 20, .longestPoll = 5s};
    site = std::make_unique<sample::Site>(opt);
    auto started = site->Start();
    ASSERT_TRUE(started) << started.error().Message();
  }

  // An HTTP error status still comes back as a successful result: the 503 and 304 checks read it
  // from the response. Callers therefore test both the result and the status. The path has no
  // leading slash because URL() already ends in one, and the body limit is 4 << 20 bytes, 4 MiB.
  core::Result<core::Body> get(const std::string& path, core::Headers headers = {}, const core::HttpClient* client = nullptr) {
    return (client ? *client : http).Fetch(core::Context::Background(), {.url = site->URL() + path, .headers = std::move(headers)}, 4 << 20);
  }
  // Uses EXPECT because the fatal ASSERT macros work only in functions that return void. Text that
  // isn't JSON gives a discarded value instead of an exception, and a failed request gives null,
  // so the caller's own checks report the problem.
  core::Json json(const std::string& path) {
    auto body = get(path);
    EXPECT_TRUE(body && body->response.status == 200) << path;
    return body ? core::Json::parse(body->data, nullptr, false) : core::Json();
  }
  core::Result<manifest::Manifest> fetchManifest() {
    return manifest::Fetch(core::Context::Background(), http, site->URL() + "modpack/manifest.json", std::chrono::seconds(10));
  }
  // Each call makes a fresh installer over the same profile and cache, so a second one meets what
  // the first left on disk. It borrows the fixture's client by pointer and must not outlive the
  // fixture. With a single attempt, a bad archive fails at once.
  install::Installer installer() {
    return install::Installer{.Profile = box / "profile", .Cache = box / "cache", .HTTP = &http, .Attempts = 1,
                              .RetryPause = 1ms};
  }
};

TEST_F(SampleSite, TheInstallerSyncsTheModpackAndItsNextVersion) {
  auto m = fetchManifest();
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Modpack.Version, "1.4.0");
  EXPECT_GE(m->Mods.size(), 12u);
  EXPECT_TRUE(std::ranges::any_of(m->Mods, [](const auto& p) { return p.Side == "server" && p.URL.empty(); }));
  EXPECT_TRUE(std::ranges::any_of(m->Mods, [](const auto& p) { return p.Optional; }));
  EXPECT_FALSE(m->Changelog.empty());

  // Every archive is what the manifest says it is.
  std::vector<std::string> urls{m->Loader.URL, m->Configs.URL};
  std::vector<std::string> sums{m->Loader.SHA256, m->Configs.SHA256};
  // Taken from ClientPackages rather than Mods, because Mods also holds a server entry with an
  // empty URL that could not be downloaded.
  for (const auto& p : m->ClientPackages()) {
    urls.push_back(p.URL);
    sums.push_back(p.SHA256);
  }
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // The manifest's URLs are used as they stand, so this bypasses get(), which would put the
    // site's address in front. The limit is also higher, 16 MiB instead of 4.
    auto body = http.Fetch(core::Context::Background(), {.url = urls[i]}, 16 << 20);
    ASSERT_TRUE(body && body->response.status == 200) << urls[i];
    EXPECT_EQ(core::Sha256Hex(body->data), sums[i]) << urls[i];
  }

  // Every layout lands where the launcher puts it, and the proxy can be placed from the profile.
  install::Installer in = installer();
  auto synced = in.Sync(core::Context::Background(), *m);
  ASSERT_TRUE(synced) << synced.error().Message();
  for (const char* file : {"winhttp.dll", ".doorstop_version", "BepInEx/core/BepInEx.Preloader.dll",
                           "BepInEx/plugins/ValheimModding-Jotunn/Jotunn.dll", "BepInEx/patchers/ValheimModding-HookGenPatcher/HookGenPatcher.dll",
                           "BepInEx/plugins/Advize-PlantEverything/PlantEverything.dll",
                           "BepInEx/plugins/shudnal-Seasons/Seasons/Seasons.dll", "BepInEx/config/shudnal.Seasons.cfg",
                           "BepInEx/plugins/Azumatt-AzuCraftyBoxes/AzuCraftyBoxes.dll", "BepInEx/config/Smoothbrain/TargetPortal.yml"})
    EXPECT_TRUE(fs::is_regular_file(box / "profile" / file)) << file;
  box.Write("game/valheim.exe", "MZ");
  auto placed = in.PlaceProxy((box / "game").string());
  EXPECT_TRUE(placed && *placed);

  // The next version: one mod replaced, one added, one removed, a new config set.
  ASSERT_TRUE(site->Set("new_pack", true));
  auto next = fetchManifest();
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(next->Modpack.Version, "1.4.1");
  install::Installer again = installer();
  ASSERT_TRUE(again.Sync(core::Context::Background(), *next));
  // The three lists don't overlap: the replaced mod is not counted as installed too, so one change
  // of each kind gives 1, 1 and 1.
  EXPECT_EQ(again.Changes.Installed.size(), 1u);
  EXPECT_EQ(again.Changes.Replaced.size(), 1u);
  EXPECT_EQ(again.Changes.Removed.size(), 1u);
  // A file that can't be read and an empty one both become "" here, so either fails the check.
  EXPECT_NE(core::ReadFile(box / "profile/BepInEx/config/randyknapp.mods.epicloot.cfg").value_or(""), "");
}

// The loader pack in either Doorstop's layout, as BepInExPack_Valheim 5.4.2333 and 5.4.2202 lay it out.
TEST_F(SampleSite, TheLoaderPackComesWithEitherDoorstop) {
  for (bool doorstop3 : {true, false}) {
    SCOPED_TRACE(doorstop3 ? "Doorstop 3" : "Doorstop 4");
    ASSERT_TRUE(site->Set("doorstop3", doorstop3));
    auto m = fetchManifest();
    ASSERT_TRUE(m) << m.error().Message();
    EXPECT_EQ(m->Loader.Version, doorstop3 ? "5.4.2202" : "5.4.2333");
    // Without this the second round, Doorstop 4, would start on top of the Doorstop 3 files, and
    // the layout checks below could be answered by leftovers.
    fs::remove_all(box / "profile");
    install::Installer in = installer();
    ASSERT_TRUE(in.Sync(core::Context::Background(), *m));
    EXPECT_EQ(install::DoorstopMajor(box / "profile"), doorstop3 ? 3 : 4);
    EXPECT_EQ(install::DoorstopLibrary(box / "profile", doorstop3 ? 3 : 4),
              fs::path(doorstop3 ? "doorstop_libs/libdoorstop_x64.so" : "libdoorstop.so"));
    EXPECT_EQ(fs::exists(box / "profile" / ".doorstop_version"), !doorstop3);
  }
}

TEST_F(SampleSite, TheSwitchesMakeItMisbehave) {
  // corrupt: the archives no longer match their checksums.
  auto m = fetchManifest();
  ASSERT_TRUE(m);
  // The manifest was fetched before the switch, so its checksums belong to the intact archives.
  ASSERT_TRUE(site->Set("corrupt", true));
  install::Installer in = installer();
  auto synced = in.Sync(core::Context::Background(), *m);
  ASSERT_FALSE(synced);
  EXPECT_NE(synced.error().Message().find("checksum"), std::string::npos) << synced.error().Message();
  ASSERT_TRUE(site->Set("corrupt", false));

  // down: every document fails; the switches themselves still answer.
  ASSERT_TRUE(site->Set("down", true));
  auto down = fetchManifest();
  ASSERT_FALSE(down);
  // The 17 characters end after "50", so any status from 500 to 509 passes, such as the 503 seen
  // below.
  EXPECT_EQ(down.error().Message().substr(0, 17), "manifest: HTTP 50");
  EXPECT_EQ(get("stats.json")->response.status, 503);
  // One query sets two switches, and the answer is JSON with their state. Documents are served
  // again from here on, while offline stays set for the status check below.
  auto admin = get("admin?down=0&offline=1");
  ASSERT_TRUE(admin && admin->response.status == 200);
  EXPECT_EQ(core::Json::parse(admin->data)["offline"], true);
  EXPECT_TRUE(fetchManifest());
  EXPECT_EQ(get("admin?nonsense=1")->response.status, 400);

  // offline: the game server is down.
  EXPECT_EQ(app::reshapeStatus(json("stats.json"))["server"]["online"], false);

  // slow: a client that waits less than the site's delay gives up.
  ASSERT_TRUE(site->Set("slow", true));
  core::HttpClient impatient{200ms};
  auto late = get("stats.json", {}, &impatient);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(core::ErrorKind::DeadlineExceeded)) << late.error().Message();
  ASSERT_TRUE(site->Set("slow", false));
  // The same 200ms client succeeds once the switch is off, which shows that the delay alone made
  // it give up.
  EXPECT_TRUE(get("stats.json", {}, &impatient));

  // new_launcher: a newer build, served with its checksum.
  ASSERT_TRUE(site->Set("new_launcher", true));
  auto offered = fetchManifest();
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->Launcher.LatestVersion, "1.3.0");
  auto build = http.Fetch(core::Context::Background(), {.url = offered->Launcher.URL}, 1 << 20);
  ASSERT_TRUE(build && build->response.status == 200);
  EXPECT_EQ(core::Sha256Hex(build->data), offered->Launcher.SHA256);
}

TEST_F(SampleSite, ItsManifestsAreSignedByTheTestKeyUntilTamperedWith) {
  const std::vector<sign::PublicKey> keys{*sign::ParsePublicKey(testing::TestKey().PublicKey())};
  // Verifies the bytes exactly as served, since a signature would not survive parsing and writing
  // the JSON again. A failed request is passed on as empty text, so nothing is read from a missing
  // body.
  auto verify = [&](const std::string& folder) {
    auto m = get(folder + "/manifest.json");
    auto sig = get(folder + "/manifest.json.minisig");
    EXPECT_TRUE(m && sig && sig->response.status == 200) << folder;
    return sign::Verify(m ? m->data : "", sig ? sig->data : "", keys);
  };
  for (const std::string folder : {"modpack", "modpack-stand"}) {
    auto verified = verify(folder);
    ASSERT_TRUE(verified) << folder << ": " << verified.error().Message();
    EXPECT_TRUE(verified->timestamp) << verified->trustedComment;
  }
  ASSERT_TRUE(site->Set("tampered", true));
  for (const std::string folder : {"modpack", "modpack-stand"}) EXPECT_FALSE(verify(folder)) << folder;
  // The altered manifest still fetches and parses, with another host in it; what tells it apart is
  // the separate signature check above.
  auto m = fetchManifest();
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Server.Host, "203.0.113.66");
}

TEST_F(SampleSite, DocumentsCarryAnETagAndAnswer304ToItUntilTheyChange) {
  for (const std::string doc : {"modpack/manifest.json", "modpack-stand/manifest.json", "modpack/characters.json", "modpack/mods.ru.json"}) {
    auto first = get(doc);
    ASSERT_TRUE(first && first->response.status == 200) << doc;
    const std::string tag = first->response.Header("ETag");
    // The quotes are part of the tag and go back unchanged in If-None-Match. A weak tag, which
    // starts with W/, would fail here.
    ASSERT_TRUE(tag.starts_with('"') && tag.ends_with('"')) << doc << ": " << tag;
    auto again = get(doc, {{"If-None-Match", tag}});
    ASSERT_TRUE(again) << doc;
    EXPECT_EQ(again->response.status, 304) << doc;
    EXPECT_EQ(again->data, "") << doc;
    EXPECT_EQ(get(doc, {{"If-None-Match", "\"other\""}})->response.status, 200) << doc;
  }
  const std::string before = get("modpack/manifest.json")->response.Header("ETag");
  ASSERT_TRUE(site->Set("new_pack", true));
  auto changed = get("modpack/manifest.json", {{"If-None-Match", before}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->response.status, 200) << "a changed manifest is served whole";
  EXPECT_NE(changed->response.Header("ETag"), before);

  // The status is published again at every tick: unchanged between two, a new document after one.
  const std::string status = get("stats.json")->response.Header("ETag");
  // Keeps asking with the old tag: 304 means no tick has changed the document yet, and the first
  // 200 ends the wait.
  ASSERT_TRUE(testing::WaitUntil([&] { return get("stats.json", {{"If-None-Match", status}})->response.status == 200; }));
}

TEST_F(SampleSite, TheServerLivesOnInItsStatus) {
  auto status = app::reshapeStatus(json("stats.json"));
  EXPECT_EQ(status["server"]["online"], true);
  EXPECT_EQ(status["world"]["bosses_defeated"], 4);
  EXPECT_EQ(status["players"]["count"], status["players"]["online"].size());
  const auto firstDay = status["world"]["day"];
  // Comparing the serialized list notices a change in any field or in the order, not just in the
  // number of players.
  const auto firstPlayers = status["players"]["online"].dump();
  // The three events need not show in the same sample, so each flag stays true once set and the
  // wait ends when all have been seen.
  bool dayMoved = false, playersMoved = false, restartAnnounced = false;
  ASSERT_TRUE(testing::WaitUntil([&] {
    auto s = app::reshapeStatus(json("stats.json"));
    dayMoved = dayMoved || s["world"]["day"] != firstDay;
    playersMoved = playersMoved || s["players"]["online"].dump() != firstPlayers;
    // The object check comes first because the status carries no maintenance object outside a
    // restart's notice.
    if (s["maintenance"].is_object()) restartAnnounced = restartAnnounced || s["maintenance"]["at"].is_number();
    return dayMoved && playersMoved && restartAnnounced;
  }, 60s)) << dayMoved << playersMoved << restartAnnounced;

  auto characters = json("modpack/characters.json");
  EXPECT_TRUE(characters["accounts"].is_object());
  auto docs = json("modpack/mods.ru.json");
  auto m = fetchManifest();
  ASSERT_TRUE(m && docs.is_object());
  std::set<std::string> names;
  for (const auto& p : m->Mods) names.insert(p.Name);
  // Checked in one direction only: each text must belong to a mod in the manifest, but a mod may
  // lack a text.
  for (const auto& [name, doc] : docs.items()) {
    EXPECT_TRUE(names.contains(name)) << name;
    EXPECT_TRUE(doc["text"].is_string()) << name;
  }
  for (const char* page : {"map/", "map-en/", "map/world.html", "map-en/portals.html", "map/players.html"}) {
    auto body = get(page);
    ASSERT_TRUE(body && body->response.status == 200) << page;
    EXPECT_NE(body->data.find("m.tavrin !== 'key'"), std::string::npos) << page;
    EXPECT_NE(body->data.find("postMessage({ tavrin: 'map' }"), std::string::npos) << page;  // says it is there
  }
}

// The launcher's chat client against the site: refused with a wrong password, then the backlog and lines
// as they arrive.
TEST_F(SampleSite, TheChatLongPollsWithThePassword) {
  // Guards password, batches and states, which the callbacks use on the loop thread while this
  // thread polls batches.
  std::mutex mu;
  std::string password = "wrong";
  std::vector<std::pair<std::vector<chat::Line>, bool>> batches;
  std::vector<std::string> states;
  chat::Client client;
  client.URL = site->URL() + "chat/v1/";
  client.Password = [&] {
    std::lock_guard lock(mu);
    return password;
  };
  client.OnLines = [&](const std::vector<chat::Line>& lines, bool backlog) {
    std::lock_guard lock(mu);
    batches.emplace_back(lines, backlog);
  };
  client.OnState = [&](bool connected, const std::string& text) {
    std::lock_guard lock(mu);
    states.push_back(connected ? "connected" : text);
    // The first refusal corrects the password, and the client picks it up by calling Password
    // again after RefusedWait.
    if (text == chat::kUnauthorized) password = "pw";
  };
  client.RefusedWait = 10ms;
  const core::Context ctx = core::Context::Background().WithCancel();
  // Declared after everything its callbacks touch, so it would also be destroyed, and joined,
  // before them.
  std::jthread loop([&] { client.Run(ctx); });
  const bool arrived = testing::WaitUntil([&] {
    std::lock_guard lock(mu);
    return batches.size() >= 3;
  }, 30s);
  // Run watches this context, so it has to be cancelled before the join. The fatal check on
  // arrived waits until after it, because leaving early would block in the thread's destructor.
  // From then on the lists are read without the lock.
  ctx.Cancel();
  loop.join();
  ASSERT_TRUE(arrived);
  // Exactly two reports: the polls that brought the later batches did not announce the connection
  // again.
  EXPECT_EQ(states, (std::vector<std::string>{std::string(chat::kUnauthorized), "connected"}));
  EXPECT_TRUE(batches[0].second);
  EXPECT_GE(batches[0].first.size(), 8u);
  EXPECT_FALSE(batches[1].second);
  // Sequence numbers go on from the backlog, so its last line is not delivered a second time.
  EXPECT_GT(batches[1].first.front().Seq, batches[0].first.back().Seq);
  EXPECT_FALSE(batches[1].first.front().Name.empty());
}

}  // namespace
}  // namespace tavrin
