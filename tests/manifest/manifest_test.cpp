/*
 * Follows a manifest from JSON text to the Manifest struct, back to text, and over HTTP. Most
 * tests take a fresh validDoc(), change a member and pass the dumped text to Parse, which reports
 * wrong JSON types separately from well-typed but incomplete content. The fetch tests serve the
 * same document from a local server and tell three kinds of failure apart: a refused status, an
 * unreadable body, and a transport error that keeps its own message.
 */
#include "manifest/manifest.hpp"

#include <gtest/gtest.h>

#include "support/package_server.hpp"

namespace tavrin::manifest {
namespace {

using namespace std::chrono_literals;

using core::Json;
using testing::PackageServer;
using testing::Reply;

// A valid manifest; tests change members of it.
Json validDoc() {
  // The members "unknown" and "extra" are there to be ignored, and S-Only has neither address nor
  // checksum because a server-side package may lack them. Several tests rely on the order of the
  // mods: index 0 is the client package, index 1 the server one.
  return Json::parse(R"({
    "schema": 1,
    "modpack": {"name": "Tavrin", "version": "12", "updated": "2026-01-02"},
    "game": {"version": "0.218.15", "app_id": 892970},
    "server": {"name": "Tavrin", "host": "play.example.org", "port": 2456},
    "launcher": {"min_version": "1.0.0", "latest_version": "1.2.2", "url": "https://x/launcher.exe", "sha256": "ab"},
    "loader": {"name": "denikson-BepInExPack_Valheim", "version": "5.4.2202", "url": "https://x/l.zip", "sha256": "cd"},
    "mods": [
      {"name": "A-B", "version": "1.2.26", "url": "https://x/a.zip", "sha256": "ef", "side": "both",
       "title": "Б", "optional": true, "extra": [1, 2]},
      {"name": "S-Only", "version": "2", "side": "server"}
    ],
    "configs": {"version": "13", "url": "https://x/c.zip", "sha256": "99"},
    "changelog": [{"date": "2026-01-02", "title": "T", "text": "X", "text_en": "Y"}],
    "unknown": {"deep": true}
  })");
}

// Success becomes "ok", so accepted and refused documents can share one table of expected texts.
std::string parseError(const Json& doc) {
  auto m = Parse(doc.dump());
  return m ? std::string("ok") : m.error().Message();
}

TEST(ManifestTest, ParsesEveryMember) {
  auto m = Parse(validDoc().dump());
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Schema, 1);
  EXPECT_EQ(m->Modpack.Version, "12");
  EXPECT_EQ(m->Game.AppID, 892970);
  EXPECT_EQ(m->Server.Host, "play.example.org");
  EXPECT_EQ(m->Server.Port, 2456);
  EXPECT_EQ(m->Launcher.LatestVersion, "1.2.2");
  // The full name is name, dash, version; dashes already inside the name stay as they are.
  EXPECT_EQ(m->Loader.FullName(), "denikson-BepInExPack_Valheim-5.4.2202");
  // Parsing keeps the server-only package too; ClientPackages is what filters it out.
  ASSERT_EQ(m->Mods.size(), 2u);
  EXPECT_EQ(m->Mods[0].FullName(), "A-B-1.2.26");
  EXPECT_TRUE(m->Mods[0].Optional);
  EXPECT_EQ(m->Mods[0].Title, "Б");
  EXPECT_EQ(m->Configs.Version, "13");
  ASSERT_EQ(m->Changelog.size(), 1u);
  EXPECT_EQ(m->Changelog[0].TextEn, "Y");
}

// Only the first fault is reported. The rows with two faults fix the order: schema before loader,
// loader and config set before packages, and incomplete packages before repeated ones.
TEST(ManifestTest, ValidationTextsInOrder) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string want;
  };
  // An absent or null member reads as its empty value, so a missing schema is reported as 0. A
  // package needs an address and a checksum unless its side is exactly "server"; "Server" gets no
  // such exemption, which makes S-Only incomplete. Repeated names are refused among the other
  // packages whatever their sides, while a server package may repeat any name. A config set counts
  // only when it has an address, and then it needs its checksum.
  std::vector<Case> cases = {
      {"no schema", [](Json& d) { d.erase("schema"); }, "manifest: unsupported schema 0"},
      {"schema 2, also no loader", [](Json& d) { d["schema"] = 2; d.erase("loader"); }, "manifest: unsupported schema 2"},
      {"no app id", [](Json& d) { d["game"].erase("app_id"); }, "manifest: game or server block incomplete"},
      {"null server", [](Json& d) { d["server"] = nullptr; }, "manifest: game or server block incomplete"},
      {"port 0", [](Json& d) { d["server"]["port"] = 0; }, "manifest: game or server block incomplete"},
      {"loader without sha", [](Json& d) { d["loader"]["sha256"] = ""; }, "manifest: loader block incomplete"},
      {"loader without url, mods bad too",
       [](Json& d) {
         d["loader"].erase("url");
         d["mods"][0]["version"] = "";
       },
       "manifest: loader block incomplete"},
      {"two packages without version", [](Json& d) { d["mods"][0].erase("version"); d["mods"][1].erase("version"); },
       "manifest: package \"A-B\" incomplete"},
      {"Server side is not server", [](Json& d) { d["mods"][1]["side"] = "Server"; },
       "manifest: package \"S-Only\" incomplete"},
      {"empty name", [](Json& d) { d["mods"][0]["name"] = ""; }, "manifest: package \"\" incomplete"},
      {"quoted name", [](Json& d) { d["mods"][0]["name"] = "a\"b\\c\n"; d["mods"][0]["url"] = ""; },
       "manifest: package \"a\\\"b\\\\c\\n\" incomplete"},
      {"config set with an address but no checksum", [](Json& d) { d["configs"]["sha256"] = ""; },
       "manifest: configs block incomplete"},
      {"config set incomplete, package too", [](Json& d) { d["configs"].erase("sha256"); d["mods"][0]["url"] = ""; },
       "manifest: configs block incomplete"},
      {"config set without address is no set", [](Json& d) { d["configs"] = {{"version", "13"}, {"sha256", "99"}}; }, "ok"},
      {"same package twice", [](Json& d) { d["mods"].push_back(d["mods"][0]); },
       "manifest: package \"A-B\" listed twice"},
      {"same client package twice, on another client side",
       [](Json& d) { d["mods"].push_back(d["mods"][0]); d["mods"][2]["side"] = "client"; },
       "manifest: package \"A-B\" listed twice"},
      {"same server package twice", [](Json& d) { d["mods"].push_back(d["mods"][1]); d["mods"][2]["version"] = "3"; }, "ok"},
      {"server-only twin of a client package", [](Json& d) { d["mods"].push_back(d["mods"][1]); d["mods"][2]["name"] = "A-B"; },
       "ok"},
      {"incomplete beats listed twice", [](Json& d) { d["mods"].push_back(d["mods"][0]); d["mods"][2]["sha256"] = ""; },
       "manifest: package \"A-B\" incomplete"},
      {"empty mods and no config set", [](Json& d) { d["mods"] = Json::array(); d["configs"]["url"] = ""; }, "ok"},
      {"null mods", [](Json& d) { d["mods"] = nullptr; }, "ok"},
      {"launcher and configs unchecked", [](Json& d) { d.erase("launcher"); d.erase("configs"); d.erase("modpack"); }, "ok"},
  };
  for (const auto& c : cases) {
    // Each row changes its own copy, so no fault leaks into the next row.
    Json doc = validDoc();
    c.change(doc);
    EXPECT_EQ(parseError(doc), c.want) << c.what;
  }
}

TEST(ManifestTest, DecodingErrors) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
  };
  // Values are not converted: "1" is not taken as 1, and 2456.5 is not cut to 2456. Even an empty
  // list is refused for an object, unlike null, which reads as empty.
  std::vector<Case> cases = {
      {"string for a number", [](Json& d) { d["schema"] = "1"; }},
      {"fraction for an integer", [](Json& d) { d["server"]["port"] = 2456.5; }},
      {"number for a string", [](Json& d) { d["mods"][0]["version"] = 3; }},
      {"string for a bool", [](Json& d) { d["mods"][0]["optional"] = "yes"; }},
      {"array for an object", [](Json& d) { d["game"] = Json::array(); }},
      {"object for a list", [](Json& d) { d["mods"] = Json::object(); }},
  };
  for (const auto& c : cases) {
    Json doc = validDoc();
    c.change(doc);
    std::string got = parseError(doc);
    EXPECT_TRUE(got.starts_with("manifest: json: ")) << c.what << ": " << got;
  }
  // This text breaks off in the middle of the object, so it fails as JSON before any member can be
  // decoded.
  auto bad = Parse("{\"schema\": 1,");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("manifest: ")) << bad.error().Message();
}

TEST(ManifestTest, ClientPackages) {
  struct Case {
    std::string side;
    bool client;
  };
  // The side is compared exactly, so an empty, unknown or differently cased one does not make a
  // client package.
  for (const auto& c : std::vector<Case>{{"client", true}, {"both", true}, {"server", false}, {"", false},
                                         {"Client", false}, {"BOTH", false}, {"other", false}}) {
    Package p;
    p.Side = c.side;
    EXPECT_EQ(p.IsClient(), c.client) << c.side;
  }
  auto m = Parse(validDoc().dump());
  ASSERT_TRUE(m);
  auto clients = m->ClientPackages();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].Name, "A-B");
}

TEST(ManifestTest, WrittenBackInTableOrderWithEmptyMembersLeftOut) {
  auto m = Parse(validDoc().dump());
  ASSERT_TRUE(m);
  std::string text = core::Dump(ToJson(*m));
  EXPECT_EQ(text.substr(0, text.find("\"modpack\"")), "{\"schema\":1,");
  std::vector<std::string> order = {"\"schema\"", "\"modpack\"", "\"game\"", "\"server\"", "\"launcher\"",
                                    "\"loader\"", "\"mods\"", "\"configs\"", "\"changelog\""};
  std::size_t at = 0;
  for (const auto& key : order) {
    // Each search starts at the previous hit, so a member written too early is not found. The
    // colon tells the key "server" from the value in "side":"server".
    auto found = text.find(key + ":", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    at = found;
  }
  // The server-side package: optional and display members left out, sha256 and url written empty.
  EXPECT_NE(text.find(R"({"name":"S-Only","version":"2","url":"","sha256":"","side":"server"})"), std::string::npos)
      << text;
  // The match runs to the closing brace, so it also proves that the package's "extra" member is
  // dropped.
  EXPECT_NE(text.find(R"({"name":"A-B","version":"1.2.26","url":"https://x/a.zip","sha256":"ef","side":"both","title":"Б","optional":true})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"date":"2026-01-02","title":"T","text":"X","text_en":"Y"})"), std::string::npos) << text;
  EXPECT_EQ(text.find("unknown"), std::string::npos);

  // Changes go to a copy because *m is written again below for the round trip.
  Manifest bare = *m;
  bare.Changelog.clear();
  bare.Launcher.SHA256.clear();
  std::string plain = core::Dump(ToJson(bare));
  EXPECT_EQ(plain.find("changelog"), std::string::npos);
  // An empty checksum is left out of the launcher block, whereas a package writes it as an empty
  // string.
  EXPECT_NE(plain.find(R"("launcher":{"min_version":"1.0.0","latest_version":"1.2.2","url":"https://x/launcher.exe"})"),
            std::string::npos)
      << plain;

  // What is written reads back the same.
  auto again = Parse(core::Dump(ToJson(*m), 1));
  ASSERT_TRUE(again) << again.error().Message();
  // The second reading came from indented text; dumping it compactly again makes the two
  // comparable.
  EXPECT_EQ(core::Dump(ToJson(*again)), text);
}

// GoogleTest builds a new fixture for each test, so request logs and served replies never carry
// over.
class FetchTest : public ::testing::Test {
 protected:
  PackageServer server;
  core::HttpClient client;
  core::Context ctx = core::Context::Background();
};

TEST_F(FetchTest, SendsNoCacheAndAcceptsOnly200) {
  server.Serve("/modpack/manifest.json", validDoc().dump());
  auto m = Fetch(ctx, client, server.URL("/modpack/manifest.json"), 10s);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Modpack.Version, "12");
  auto log = server.Log("/modpack/manifest.json");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].cacheControl, "no-cache");

  // 304 and 204 are not server errors, yet they are refused as well, since only a 200 is read as a
  // manifest.
  for (auto [status, text] : std::vector<std::pair<int, std::string>>{
           {304, "manifest: HTTP 304 Not Modified"}, {204, "manifest: HTTP 204 No Content"},
           {500, "manifest: HTTP 500 Internal Server Error"}, {404, "manifest: HTTP 404 Not Found"}}) {
    server.Script("/modpack/manifest.json", {Reply{.status = status}});
    auto bad = Fetch(ctx, client, server.URL("/modpack/manifest.json"), 10s);
    ASSERT_FALSE(bad) << status;
    EXPECT_EQ(bad.error().Message(), text);
  }
}

TEST_F(FetchTest, BodyOverFourMiBFailsAsDecodingError) {
  Json doc = validDoc();
  // This one text already fills the limit, so the members around it push the document over. The
  // document itself is valid JSON; it fails only because of its size.
  doc["changelog"][0]["text"] = std::string(kMaxManifestBytes, 'x');
  server.Serve("/m.json", doc.dump());
  auto m = Fetch(ctx, client, server.URL("/m.json"), 10s);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Message().starts_with("manifest: invalid JSON")) << m.error().Message();
}

// A server that sends the head and then nothing is given up once no data has come for the limit.
TEST_F(FetchTest, StalledBodyFailsAfterTheNoDataLimit) {
  server.Serve("/m.json", validDoc().dump(), Reply{.stallAfter = 10, .stallFor = 20s});
  // Three times compete here: the server stalls for 20 s, the context ends after 15 s, and the
  // no-data limit is 200 ms. The Stalled kind proves that the limit ended the fetch, not the
  // context.
  auto m = Fetch(ctx.WithTimeout(15s), client, server.URL("/m.json"), 200ms);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Is(core::ErrorKind::Stalled)) << m.error().Message();
}

TEST_F(FetchTest, TransportErrorsPassUnchanged) {
  // Nothing is expected to listen on port 1 of this machine, so the connection itself fails and
  // there is no reply to judge.
  auto m = Fetch(ctx, client, "http://127.0.0.1:1/manifest.json", 10s);
  ASSERT_FALSE(m);
  EXPECT_FALSE(m.error().Message().starts_with("manifest:")) << m.error().Message();

  auto cancelled = ctx.WithCancel();
  // The context is cancelled before the fetch begins, and a valid document is served, so
  // cancellation is the only possible cause of the failure.
  cancelled.Cancel();
  server.Serve("/m.json", validDoc().dump());
  auto c = Fetch(cancelled, client, server.URL("/m.json"), 10s);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(core::ErrorKind::Cancelled));
}

}  // namespace
}  // namespace tavrin::manifest
