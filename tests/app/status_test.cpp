/*
 * Checks how server status, mod docs and chat travel from the site to the page. The first tests
 * hand JSON straight to reshapeStatus and compare the result; the rest run an App against a fake
 * HTTP site on loopback. A test sets the next reply under a mutex, the site's handler copies it
 * and records the request, and the App's events are collected under the same mutex. Background
 * polling begins with StartFeeds, so the tests that shorten its timings do so before that call.
 */
#include "app/status.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/path.hpp"
#include "support/chat_site.hpp"
#include "support/env.hpp"
#include "support/sandbox.hpp"
#include "support/wait.hpp"

namespace tavrin::app {
namespace {

using namespace std::chrono_literals;
using core::Json;
using core::OrderedJson;
using testing::Sandbox;
using testing::WaitUntil;

// The comparison is on dumped text, so key order counts as well as values. Most absent values
// become null, but a few have fixed defaults: offline, 0 players, 0 of 8 bosses and raids on.
TEST(ReshapeStatus, EmptyDocumentGivesEveryKeyInOrder) {
  EXPECT_EQ(core::Dump(reshapeStatus(Json::object())),
            R"({"server":{"online":false,"version":null,"max_players":null,"buildid":null,"client_buildid":null},)"
            R"("players":{"count":0,"online":null},)"
            R"("world":{"day":null,"seed":null,"built_pieces":null,"time_frac":null,"season":null,"bosses_defeated":0,"bosses_total":8,"raids":true},)"
            R"("maintenance":null,"save":{"last_at":null},"perf":{"fps":null}})");
}

TEST(ReshapeStatus, FullDocumentPassesItsValuesAndNothingElse) {
  auto doc = Json::parse(R"({
    "server": {"online": true, "version": "0.219.16", "max_players": 64, "buildid": 17420000, "client_buildid": "17419999", "motd": "x"},
    "players": {"count": 2, "online": ["Ragnar", {"name": "Astrid", "biome": "Swamp", "since": 1760000000}], "admins": ["x"]},
    "world": {"day": 412, "seed": "AbCdEf", "bosses": ["defeated_eikthyr", "defeated_gdking", "defeated_gdking", "killed_troll"],
              "preset": "combat_hard,raids_none", "built_pieces": 98765, "time_frac": 0.42, "season": "winter", "weather": "rain"},
    "save": {"last_at": 1760000100, "size": 5},
    "perf": {"fps": 59.5, "mem": 1},
    "maintenance": {"at": 1760003600, "reason": "mods"},
    "secret": "never shown"
  })");
  // Members such as "motd", "admins", "weather" and "secret" are dropped. Three boss entries begin
  // with "defeated_", the repeated one counted twice, so the result is 3; "killed_troll" does not
  // count. The preset contains "raids_none", which turns raids off. A player given as a plain
  // string becomes an object with a name, and a build id keeps the type it came with, number or
  // string.
  EXPECT_EQ(core::Dump(reshapeStatus(doc)),
            R"({"server":{"online":true,"version":"0.219.16","max_players":64,"buildid":17420000,"client_buildid":"17419999"},)"
            R"("players":{"count":2,"online":[{"name":"Ragnar"},{"biome":"Swamp","name":"Astrid","since":1760000000}]},)"
            R"("world":{"day":412,"seed":"AbCdEf","built_pieces":98765,"time_frac":0.42,"season":"winter","bosses_defeated":3,"bosses_total":8,"raids":false},)"
            R"("maintenance":{"at":1760003600,"reason":"mods"},"save":{"last_at":1760000100},"perf":{"fps":59.5}})");
}

TEST(ReshapeStatus, MembersAbsentOrOfTheWrongTypeByTable) {
  struct Case {
    const char* doc;
    const char* pointer;
    OrderedJson want;
  };
  // The rules differ by member. "online" needs a real boolean, and "count" takes a number,
  // fractions included, or falls back to 0, while "version", "day" and "maintenance" pass through
  // whatever their type. In the player list, entries that are neither string nor object are
  // skipped, and a list with nothing left becomes null. Boss names match by a case-sensitive
  // prefix: of the six mixed entries three count. "raids_none" is found anywhere in the preset
  // string, so "a,raids_none_x" also turns raids off.
  const Case cases[] = {
      {R"({"server":{"online":"true"}})", "/server/online", false},
      {R"({"server":{"online":1}})", "/server/online", false},
      {R"({"server":[true]})", "/server/online", false},
      {R"({"server":"up","players":"many","world":5,"save":true,"perf":[1]})", "/world/bosses_total", 8},
      {R"({"save":true})", "/save/last_at", nullptr},
      {R"({"perf":[1]})", "/perf/fps", nullptr},
      {R"({"server":{"version":{"major":0}}})", "/server/version", {{"major", 0}}},
      {R"({"players":{"count":"3"}})", "/players/count", 0},
      {R"({"players":{"count":2.5}})", "/players/count", 2.5},
      {R"({"players":{"count":null}})", "/players/count", 0},
      {R"({"players":{"online":[]}})", "/players/online", nullptr},
      {R"({"players":{"online":[1,null,true,["x"]]}})", "/players/online", nullptr},
      {R"({"players":{"online":"Ragnar"}})", "/players/online", nullptr},
      {R"({"players":{"online":[5,"Ragnar",{"name":"Astrid"},{}]}})", "/players/online", OrderedJson::parse(R"([{"name":"Ragnar"},{"name":"Astrid"},{}])")},
      {R"({"world":{"bosses":"defeated_eikthyr"}})", "/world/bosses_defeated", 0},
      {R"({"world":{"bosses":["defeated_eikthyr",1,null,"DEFEATED_GDKING","defeated_frozenking","defeated_fader"]}})", "/world/bosses_defeated", 3},
      {R"({"world":{"bosses":["defeated_queen","defeated_queen"]}})", "/world/bosses_defeated", 2},
      {R"({"world":{"preset":"raids_none"}})", "/world/raids", false},
      {R"({"world":{"preset":"a,raids_none_x"}})", "/world/raids", false},
      {R"({"world":{"preset":"RAIDS_NONE"}})", "/world/raids", true},
      {R"({"world":{"preset":["raids_none"]}})", "/world/raids", true},
      {R"({"world":{}})", "/world/raids", true},
      {R"({"maintenance":false})", "/maintenance", false},
      {R"({"world":{"day":"412"}})", "/world/day", "412"},
  };
  for (const auto& c : cases) {
    auto got = reshapeStatus(Json::parse(c.doc));
    EXPECT_EQ(got[OrderedJson::json_pointer(c.pointer)], c.want) << c.doc;
    // The six top-level sections are there whatever the input holds, so the page can read them
    // without checking for each.
    EXPECT_EQ(got.size(), 6u) << c.doc;
  }
}

TEST(ReshapeStatus, DeeplyNestedDocumentIsRefusedWhenReadNotACrash) {
  // Copying and writing a value recurse once per level: a few hundred kilobytes of brackets in a member
  // that passes through would overflow the stack.
  auto nested = [](int levels) { return R"({"maintenance":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}"; };
  // The outer object is one level and the brackets make up the rest, so this document sits exactly
  // on the limit and has to be accepted. At 512 levels the value dumps as 511 opening and 511
  // closing brackets, 1022 characters.
  auto deepest = core::ParseJson(nested(core::kMaxJsonDepth));
  ASSERT_TRUE(deepest) << deepest.error().Message();
  EXPECT_EQ(core::Dump(reshapeStatus(*deepest)["maintenance"]).size(), 2u * (core::kMaxJsonDepth - 1));
  // One level over the limit checks the boundary itself; 300000 levels, about 600 KB of brackets,
  // checks that the parser refuses without recursing that deep.
  for (int levels : {core::kMaxJsonDepth + 1, 300000}) {
    auto refused = core::ParseJson(nested(levels));
    ASSERT_FALSE(refused) << levels;
    EXPECT_EQ(refused.error().Message(), "invalid JSON: nested deeper than 512 levels");
  }
}

// An application object whose site is a fake one on loopback, in a sandboxed user's folders.
class ServicesTest : public ::testing::Test {
 protected:
  // The routes are registered before the site starts. Each handler reads the reply member when a
  // request arrives, so a test can change the answer while the site runs.
  void SetUp() override {
    site.Raw().Get("/stats.json", [this](const httplib::Request& req, httplib::Response& res) { reply(statusReply, req, res); });
    site.Raw().Get("/modpack/mods.ru.json", [this](const httplib::Request& req, httplib::Response& res) { reply(docsReply, req, res); });
    site.Start();
  }

  // Tests fill this by position as well as by name, so the order of the fields matters: {200,
  // "{}", 0, 2s} sets status, body, announced length and delay.
  struct Reply {
    int status = 200;
    std::string body;
    std::size_t claimedLength = 0;   // non-zero: announce this length, send the body and drop the connection
    std::chrono::milliseconds delay{0};
    std::string etag;        // sent with the answer; a request that names it is answered 304
    std::string retryAfter;  // sent as "Retry-After" when set
  };
  // The site answers with a copy: a test sets the next reply while the last answer may still be sent.
  // Every request's "If-None-Match" is recorded in `asked`.
  void reply(const Reply& next, const httplib::Request& req, httplib::Response& res) {
    Reply r;
    const std::string since = req.get_header_value("If-None-Match");
    {
      // The lock covers the copy and the record but not the sleep below; holding it through a
      // delay would block setStatus and AskedFor for that long.
      std::lock_guard lock(mu);
      r = next;
      // Recorded before the delay, so a request counts even when the client gives up before the
      // answer.
      asked.push_back({req.path, since, std::chrono::steady_clock::now()});
    }
    if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    if (!r.retryAfter.empty()) res.set_header("Retry-After", r.retryAfter);
    if (!r.etag.empty()) {
      res.set_header("ETag", r.etag);
      // Comes before the status is applied: a request that names the current tag gets a 304 with
      // no body. A request without the header has an empty value and cannot match, since the tag
      // is not empty here.
      if (since == r.etag) {
        res.status = 304;
        return;
      }
    }
    res.status = r.status;
    if (r.claimedLength > 0) {
      std::string body = r.body;
      // The provider runs after this handler has returned and its local reply is gone, so the
      // lambda holds its own copy of the body.
      res.set_content_provider(r.claimedLength, "application/json", [body](size_t, size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size());
        return false;  // the connection ends before the announced length
      });
      return;
    }
    res.set_content(r.body, "application/json");
  }

  std::unique_ptr<App> start(const std::string& password = "") {
    // The password goes into the settings file before the App is made, so it arrives as a stored
    // value. That lets a test supply one with a line break in it.
    if (!password.empty()) user.box.Write(root / "settings.json", Json{{"password", password}}.dump());
    auto a = App::New(root, Config{.Version = "1.2.2",
                                   .ManifestURL = site.Base() + "modpack/manifest.json",
                                   .StatusURL = site.Base() + "stats.json",
                                   .SiteURL = site.Base()});
    // ASSERT macros need a void function, so a failure is recorded here and the caller gets a null
    // pointer.
    EXPECT_TRUE(a) << (a ? "" : a.error().Message());
    return a ? std::move(*a) : nullptr;
  }

  // The events the application sends to the page, as "<type> <payload>".
  void record(App& a) {
    // The emitter may run on the App's own threads, hence the lock. It captures the fixture, which
    // outlives the App because each test holds the App in a local variable.
    a.SetEmitter([this](const std::string& type, const OrderedJson& payload) {
      std::lock_guard lock(mu);
      events.push_back(type + " " + core::Dump(payload));
    });
  }
  // Matching is by prefix: "chat" also returns "chat_state" events, in the order they came, and an
  // empty prefix returns everything.
  std::vector<std::string> Events(const std::string& prefix) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.starts_with(prefix)) out.push_back(e);
    return out;
  }

  void setStatus(Reply r) {
    std::lock_guard lock(mu);
    statusReply = std::move(r);
  }
  void setDocs(Reply r) {
    std::lock_guard lock(mu);
    docsReply = std::move(r);
  }

  testing::SandboxUser user;
  fs::path root = user.box / "data" / "TavrinPlus";
  std::mutex mu;
  Reply statusReply, docsReply;  // guarded by mu
  std::vector<std::string> events;  // guarded by mu
  struct Request {
    std::string path;
    std::string since;  // its If-None-Match
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Request> asked;  // every status and docs request; guarded by mu
  // Returns copies, so a test can walk the list without the lock while the site goes on recording.
  std::vector<Request> AskedFor(const std::string& path) {
    std::lock_guard lock(mu);
    std::vector<Request> out;
    for (const auto& r : asked)
      if (r.path == path) out.push_back(r);
    return out;
  }
  testing::ChatSite site;  // last: it stops before the replies it reads go away
};

TEST_F(ServicesTest, ServerStatusReshapesTheDocumentOrFails) {
  auto a = start();
  // Well below the 2 s delay used further down, so that reply runs into the time-out while the
  // immediate ones have room.
  a->StatusTimeout = 300ms;
  setStatus({200, R"({"server":{"online":true},"players":{"online":["Ragnar"]}})"});
  auto ok = a->ServerStatus(core::Context::Background());
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ((*ok)["server"]["online"], true);
  EXPECT_EQ((*ok)["players"]["online"], OrderedJson::parse(R"([{"name":"Ragnar"}])"));

  // The whole document is valid JSON, but its padding alone is as long as the limit. Reading stops
  // inside the string, and what was read does not parse.
  std::string big = R"({"server":{"online":true},"pad":")" + std::string(kStatusLimit, ' ') + R"("})";
  struct Case {
    Reply reply;
    std::string error;  // the start of the error's text
  };
  const Case cases[] = {
      {{503, "down"}, "HTTP 503 Service Unavailable"},
      {{200, "[1,2]"}, "json: cannot unmarshal array into the status document"},
      {{200, "null"}, "json: cannot unmarshal null into the status document"},
      {{200, "{\"server\":"}, "invalid JSON"},
      {{200, big}, "invalid JSON"},  // only the first MiB is read
      {{200, "{}", 0, 2s}, "Get \"" + site.Base() + "stats.json\": "},
  };
  for (const auto& c : cases) {
    setStatus(c.reply);
    auto r = a->ServerStatus(core::Context::Background());
    ASSERT_FALSE(r) << c.reply.body.substr(0, 40);
    EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
  }
  // The table compares just the start of the message, which would fit other transport errors too;
  // this checks that the error's kind is an expired deadline.
  setStatus({200, "{}", 0, 2s});
  EXPECT_TRUE(a->ServerStatus(core::Context::Background()).error().Is(core::ErrorKind::DeadlineExceeded));
}

TEST_F(ServicesTest, ModDocsCacheIsReplacedOnlyByAWholeJsonObject) {
  auto a = start();
  a->ModDocsTimeout = 300ms;
  fs::path cache = root / "mods.ru.json";
  EXPECT_EQ(a->ModDocs(), Json::object()) << "no answer and no cache: an empty object";
  EXPECT_FALSE(fs::exists(cache));

  // Non-ASCII text in the body shows that the cache file holds the answer byte for byte.
  const std::string good = R"({"A-B":{"text":"Описание"}})";
  setDocs({200, good});
  EXPECT_EQ(a->ModDocs(), Json::parse(good));
  EXPECT_EQ(Sandbox::Read(cache), good);

  std::string overLong = R"({"A-B":{}})" + std::string(kModDocsLimit, ' ');  // its first 4 MiB alone would decode
  const Reply broken[] = {
      {503, R"({"A-B":"error page"})"},
      {404, ""},
      {200, R"({"A-B":"cut)", 0},
      {200, R"({"A-B":"whole but cut"})", 4096},  // the connection ends before the announced length
      {200, overLong},
      {200, "null"},
      {200, "[]"},
      {200, R"("text")"},
      {200, ""},
      {200, R"({"A-B":{}})", 0, 2s},  // later than the time-out
  };
  // Both sides are checked after each bad reply: the caller still gets the last good document, and
  // the file behind it is untouched.
  for (const auto& r : broken) {
    setDocs(r);
    EXPECT_EQ(a->ModDocs(), Json::parse(good)) << r.status << " " << r.body.substr(0, 30);
    EXPECT_EQ(Sandbox::Read(cache), good) << r.status << " " << r.body.substr(0, 30);
  }
  // The dot at the end of the prefix keeps the cache file itself from matching; what would match
  // is a leftover whose name extends the cache's.
  for (const auto& entry : fs::directory_iterator(root))
    EXPECT_FALSE(core::Utf8FromPath(entry.path().filename()).starts_with("mods.ru.json.")) << "no temporary file is left";

  // Valid JSON of the wrong type. With the site failing as well, neither source has an object to
  // give, so the result is empty.
  user.box.Write(cache, "[1]");
  setDocs({503, ""});
  EXPECT_EQ(a->ModDocs(), Json::object()) << "a cache that is no object counts as none";
}

TEST_F(ServicesTest, StatusAndDocsAreAskedWithTheirETagAndA304KeepsWhatWasTaken) {
  auto a = start();
  a->StatusTimeout = 2s;
  a->ModDocsTimeout = 2s;
  // Sent before any answer was taken, so there is nothing the 304 could refer to and it has to
  // surface as an error.
  setStatus({304, ""});
  auto bare = a->ServerStatus(core::Context::Background());
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().Message(), "HTTP 304 Not Modified") << "a 304 to a request without validators answers nothing";

  setStatus({.body = R"({"server":{"online":true}})", .etag = R"("s1")"});
  auto first = a->ServerStatus(core::Context::Background());
  ASSERT_TRUE(first) << first.error().Message();
  auto again = a->ServerStatus(core::Context::Background());
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, *first);
  // This reply has no tag, so the handler really sends the 503. The failure must not discard what
  // was taken before: the next request still names "s1".
  setStatus({503, "down"});
  EXPECT_FALSE(a->ServerStatus(core::Context::Background()));
  setStatus({.body = R"({"server":{"online":false}})", .etag = R"("s2")"});
  auto changed = a->ServerStatus(core::Context::Background());
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_EQ((*changed)["server"]["online"], false);
  std::vector<std::string> since;
  for (const auto& r : AskedFor("/stats.json")) since.push_back(r.since);
  // In order: the bare 304 and the first real answer were asked without a tag; the repeat, the 503
  // and the changed document were asked with "s1".
  EXPECT_EQ(since, (std::vector<std::string>{"", "", R"("s1")", R"("s1")", R"("s1")"}));

  const std::string good = R"({"A-B":{"text":"Описание"}})";
  fs::path cache = root / "mods.ru.json";
  setDocs({.body = good, .etag = R"("d1")"});
  EXPECT_EQ(a->ModDocs(), Json::parse(good));
  // The time is kept because equal contents alone would not show whether a 304 caused the file to
  // be written again.
  const auto written = fs::last_write_time(cache);
  EXPECT_EQ(a->ModDocs(), Json::parse(good)) << "a 304 answers the cache";
  EXPECT_EQ(fs::last_write_time(cache), written) << "and leaves it as it is";
  // With the file gone, a 304 would leave nothing to return, so the next request must go out
  // without its tag and fetch the whole document.
  fs::remove(cache);
  EXPECT_EQ(a->ModDocs(), Json::parse(good)) << "without a cache the validators are not sent";
  EXPECT_EQ(Sandbox::Read(cache), good);
  since.clear();
  for (const auto& r : AskedFor("/modpack/mods.ru.json")) since.push_back(r.since);
  EXPECT_EQ(since, (std::vector<std::string>{"", R"("d1")", ""}));
}

TEST_F(ServicesTest, StatusFeedAsksOnlyWhileShownPushesChangesAndAsksAtOnceWhenShownAgain) {
  auto a = start();
  a->timing.statusEvery = 20ms;
  record(*a);
  setStatus({.body = R"({"server":{"online":true}})", .etag = R"("s1")"});
  a->StartFeeds();
  // Five requests but a single event: the first answer brings the document and the later ones are
  // 304s, which push nothing.
  ASSERT_TRUE(WaitUntil([&] { return AskedFor("/stats.json").size() >= 5; }));
  EXPECT_EQ(Events("server").size(), 1u) << "an unchanged status is pushed once";

  a->SetShown(false);
  // Read after the hide, so at most one further request, already on its way, may still be
  // recorded. That is the reason for the + 1 below.
  const std::size_t atHide = AskedFor("/stats.json").size();
  setStatus({.body = R"({"server":{"online":false}})", .etag = R"("s2")"});
  // Twenty periods: at most the request under way at the hide arrives.
  EXPECT_FALSE(WaitUntil([&] { return AskedFor("/stats.json").size() > atHide + 1; }, 400ms));
  EXPECT_EQ(Events("server").size(), 1u);

  a->SetShown(true);
  // The document changed while the page was hidden, and the second event appears after showing it
  // again. Its payload is the reshaped status with the defaults filled in, not the site's own
  // document.
  ASSERT_TRUE(WaitUntil([&] { return Events("server").size() == 2; }));
  EXPECT_EQ(Events("server")[1], R"(server {"server":{"online":false,"version":null,"max_players":null,"buildid":null,"client_buildid":null},)"
                                 R"("players":{"count":0,"online":null},)"
                                 R"("world":{"day":null,"seed":null,"built_pieces":null,"time_frac":null,"season":null,"bosses_defeated":0,"bosses_total":8,"raids":true},)"
                                 R"("maintenance":null,"save":{"last_at":null},"perf":{"fps":null}})");
}

TEST_F(ServicesTest, StatusFeedBacksOffAfterFailuresAndKeepsTheWaitTheSiteAsksFor) {
  auto a = start();
  a->timing.statusEvery = 20ms;
  // High enough to leave the first four doubled pauses uncapped.
  a->timing.statusCeiling = 1s;
  setStatus({503, "down"});
  a->StartFeeds();
  ASSERT_TRUE(WaitUntil([&] { return AskedFor("/stats.json").size() >= 5; }));
  // Only lower bounds are checked, since a busy machine can stretch a pause. For the third gap the
  // bound is 20 ms * 4 * 85 / 100 = 68 ms.
  auto seen = AskedFor("/stats.json");
  // Pauses of 20, 40, 80, 160 ms, each moved by up to 15 %.
  for (std::size_t i = 1; i < 5; ++i)
    EXPECT_GE(seen[i].at - seen[i - 1].at, 20ms * (1 << (i - 1)) * 85 / 100) << i;
  const std::string journal = Sandbox::Read(root / "launcher.log");
  const std::string line = "status: HTTP 503 Service Unavailable";
  EXPECT_NE(journal.find(line), std::string::npos) << journal;
  // The first and the last occurrence are at the same position, so the line is in the journal once
  // despite five failures.
  EXPECT_EQ(journal.find(line), journal.rfind(line)) << "a site that stays down is written down once";

  setStatus({429, "", 0, 0ms, "", "1"});
  // Counted after the reply was switched, so the request at this index is sure to have got the
  // 429. If that index is 5, the ordinary pause after it would be 640 ms, or 736 ms with the 15 %
  // added, so a gap of 1000 ms comes from the header.
  const std::size_t before = AskedFor("/stats.json").size();
  ASSERT_TRUE(WaitUntil([&] { return AskedFor("/stats.json").size() >= before + 2; }));
  seen = AskedFor("/stats.json");
  EXPECT_GE(seen[before + 1].at - seen[before].at, 1000ms) << "Retry-After: 1";
}

TEST_F(ServicesTest, ChatHooksReadThePasswordAndSendChatEventsButNeverLeakIt) {
  const std::string password = "hunter2-secret";
  auto a = start(password);
  a->Chat().Settle = 0ms;
  a->StartFeeds();
  ASSERT_TRUE(site.WaitRequests(1));  // the first poll is held: nothing is new yet
  // The emitter is set while the first poll is held, before the first connection event, so the
  // list below starts with "connected".
  record(*a);
  // Queued before Say releases the held poll, because the next poll follows the answer and would
  // otherwise be held like the first.
  site.Script({{503, ""}});  // the poll after the first batch fails
  site.Say(2);
  ASSERT_TRUE(WaitUntil([&] { return Events("chat_state").size() == 2; }));

  // The prefix covers both event types, so this also fixes their order: connected, then the
  // messages, then the failure.
  EXPECT_EQ(Events("chat"), (std::vector<std::string>{
                                R"(chat_state {"connected":true,"error":""})",
                                R"(chat {"messages":[{"seq":1,"ts":"2026-10-13T09:12:03.120Z","kind":"say","name":"Ragnar","text":"hello 1"},)"
                                R"({"seq":2,"ts":"2026-10-13T09:12:03.120Z","kind":"say","name":"Ragnar","text":"hello 2"}],"backlog":true})",
                                R"(chat_state {"connected":false,"error":"HTTP 503 Service Unavailable"})"}));
  auto snap = a->ChatHistory();
  EXPECT_FALSE(snap.Connected);
  EXPECT_EQ(snap.Error, "HTTP 503 Service Unavailable");
  EXPECT_EQ(snap.Messages.size(), 2u);

  auto seen = site.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/chat/v1/messages?after=0&wait=25");
  // The second poll continues after the last sequence number received, 2, so messages already
  // delivered are not asked for again.
  EXPECT_EQ(seen[1].target, "/chat/v1/messages?after=2&wait=25");
  for (const auto& r : seen) EXPECT_EQ(r.authorization, "Bearer " + password);

  a->logf("probe", "a journal line");
  // The texts are collected after the App is gone, so whatever it sends or writes while stopping
  // is searched too.
  a.reset();  // stops the client in the middle of its retry delay
  std::vector<std::string> texts = Events("");
  texts.push_back(Sandbox::Read(root / "launcher.log"));
  // start() put the password into this file in plain text, so the search also expects the App to
  // have replaced that form.
  texts.push_back(Sandbox::Read(root / "settings.json"));
  // The header has to carry the password, as checked above; the request address must not.
  for (const auto& r : seen) texts.push_back(r.target);
  for (const auto& t : texts) EXPECT_EQ(t.find(password), std::string::npos) << t;
}

TEST_F(ServicesTest, EndingTheAppCancelsAHeldChatPollPromptly) {
  auto a = start("hunter2");
  a->StartFeeds();
  ASSERT_TRUE(site.WaitRequests(1));  // held for up to 25 s
  // Runs on another thread so that the wait can be timed. Ten seconds is under the 25 s hold, so
  // finishing in time means that the poll was cancelled rather than answered.
  auto ended = std::async(std::launch::async, [&] { a.reset(); });
  EXPECT_EQ(ended.wait_for(10s), std::future_status::ready);
  // Still one request: the cancelled poll was not followed by a retry.
  EXPECT_EQ(site.Requests().size(), 1u);
}

TEST_F(ServicesTest, PasswordWithALineBreakReadsAsRefusedAndIsNeverSent) {
  // Put into a header as it is, this value would end the Authorization line and begin a second
  // header. It is expected to read as "unauthorized" without any request going out.
  auto a = start("hunter2\r\nX-Injected: 1");
  a->StartFeeds();
  ASSERT_TRUE(WaitUntil([&] { return a->ChatHistory().Error == "unauthorized"; }));
  EXPECT_TRUE(site.Requests().empty());
}

}  // namespace
}  // namespace tavrin::app
