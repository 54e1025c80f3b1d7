/*
 * Starts real page servers on the loopback address and questions them over HTTP, then checks,
 * without a network, the file table built for the page. The HTTP tests cut the token out of the
 * server's URL and build their request paths from it. The port file in a sandbox directory is what
 * one server leaves for the next, so those tests depend on which servers are still running when
 * another one starts. The table tests look at the policy written into index.html, the carried
 * files and the colour shared with the window.
 */
#include "ui/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "support/sandbox.hpp"

namespace tavrin::ui {
namespace {

using testing::Sandbox;

struct Got {
  int status = 0;
  std::string body, type;
};

// A request that gets no HTTP answer at all, such as a refused connection, gives the default
// status 0; a refusal by the server itself keeps its own status, such as 404.
Got get(const std::string& host, int port, const std::string& path) {
  httplib::Client c(host, port);
  c.set_connection_timeout(5);
  auto r = c.Get(path);
  if (!r) return {};
  return {r->status, r->body, r->get_header_value("Content-Type")};
}

// The whole URL has to match; group 1 is the port and group 2 the token. A mismatch is recorded
// without ending the test and leaves `m` empty, hence the size check. `url` is a named string
// because the matches point into it.
std::string tokenOf(const PageServer& s) {
  std::smatch m;
  std::string url = s.URL();
  EXPECT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32})/index\.html)"))) << url;
  return m.size() > 2 ? m[2].str() : "";
}

TEST(Serve, AnswersOnlyTheCarriedFilesUnderItsToken) {
  Sandbox box;
  auto s = Serve({.portFile = box / "ui-port", .siteURL = "https://example.org/"});
  ASSERT_TRUE(s) << s.error().Message();
  std::string token = tokenOf(**s);
  int port = (*s)->Port();

  auto js = get("127.0.0.1", port, "/" + token + "/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.type, "text/javascript; charset=utf-8");
  auto index = get("127.0.0.1", port, "/" + token + "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.type, "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("<title>Tavrin Plus</title>"), std::string::npos);
  EXPECT_NE(index.body.find("<head>\n" + std::string(kHostMark) + "\n"), std::string::npos) << "the page knows who serves it";
  EXPECT_EQ(js.body.find(kHostMark), std::string::npos);
  EXPECT_EQ(get("127.0.0.1", port, "/" + token + "/fonts/fonts.css").status, 200);

  // A token of the right length and alphabet but the wrong value, so its 404 comes from the
  // comparison and not from the shape of the path.
  std::string other(32, 'a');
  for (const std::string& path : std::vector<std::string>{"/", "/app.js", "/index.html", "/" + other + "/app.js", "/" + token, "/" + token + "/nothing.js",
                           "/" + token + "/fonts", "/" + token + "/../" + token + "/app.js", "/" + token + "//app.js"})
    EXPECT_EQ(get("127.0.0.1", port, path).status, 404) << path;
  // Bound to 127.0.0.1 alone: another address of the loopback network finds nobody.
  EXPECT_EQ(get("127.0.0.2", port, "/" + token + "/app.js").status, 0);
}

TEST(Serve, EveryStartHasANewTokenAndKeepsItsPortWhenItIsFree) {
  Sandbox box;
  ServeOptions opts{.portFile = box / "ui-port", .siteURL = "https://example.org/"};
  auto first = Serve(opts);
  ASSERT_TRUE(first);
  std::string firstToken = tokenOf(**first);
  int firstPort = (*first)->Port();
  EXPECT_EQ(Sandbox::Read(opts.portFile), std::to_string(firstPort) + "\n");

  // While the first one runs its port is taken: the second gets another one and remembers that.
  auto second = Serve(opts);
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->Port(), firstPort);
  EXPECT_NE(tokenOf(**second), firstToken);
  EXPECT_EQ(get("127.0.0.1", firstPort, "/" + firstToken + "/app.js").status, 200);  // the first is undisturbed
  int secondPort = (*second)->Port();
  // Destroying the second server frees its port, which the port file now names. The third start
  // can only get that port back once this has happened.
  second->reset();

  auto third = Serve(opts);
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->Port(), secondPort);
}

TEST(Serve, ABrokenPortFileMeansAnyPort) {
  Sandbox box;
  // Nothing, no number, three numbers outside 1 to 65535, and a number with text after it. Each
  // start overwrites the file, so every round writes its own text first.
  for (std::string text : {"", "abc", "0", "-80", "70000", "80 80"}) {
    box.Write("ui-port", text);
    auto s = Serve({.portFile = box / "ui-port", .siteURL = "https://example.org/"});
    ASSERT_TRUE(s) << text;
    EXPECT_GT((*s)->Port(), 0);
    EXPECT_EQ(Sandbox::Read(box / "ui-port"), std::to_string((*s)->Port()) + "\n");
  }
}

TEST(FileTable, ThePageMayFrameOnlyTheSitesOrigin) {
  // The old frame-src has to go, while the object-src behind it shows that the replacement stops
  // at the semicolon.
  const EmbeddedFile files[] = {
      {"index.html", R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self'; frame-src https://old.example; object-src 'none'">)"},
      {"fonts/a.woff2", "x"},
  };
  struct Case {
    std::string site, want;
  };
  const Case cases[] = {
      {"https://tavrin.example/", "frame-src https://tavrin.example;"},
      {"https://tavrin.example:8443/base/path/", "frame-src https://tavrin.example:8443;"},
      {"http://127.0.0.1:4100/", "frame-src http://127.0.0.1:4100;"},
      {"not a url", "frame-src 'none';"},
      {"", "frame-src 'none';"},
  };
  for (const auto& c : cases) {
    auto table = FileTable(files, c.site);
    const std::string& html = table.at("index.html").bytes;
    EXPECT_NE(html.find(c.want), std::string::npos) << c.site << ": " << html;
    EXPECT_NE(html.find("object-src 'none'"), std::string::npos);
    EXPECT_EQ(table.at("fonts/a.woff2").type, "font/woff2");
  }
}

TEST(FileTable, CarriesThePagesWholeFileSet) {
  auto table = FileTable(PageFiles(), "https://tavrin.example/");
  for (std::string path : {"index.html", "app.js", "app.css", "licenses.txt", "map.jpg", "fonts/fonts.css"})
    EXPECT_TRUE(table.contains(path)) << path;
  int woff2 = 0;
  for (const auto& [path, file] : table) woff2 += path.starts_with("fonts/") && path.ends_with(".woff2");
  EXPECT_EQ(woff2, 4);
  EXPECT_NE(table.at("index.html").bytes.find("frame-src https://tavrin.example;"), std::string::npos);
  EXPECT_TRUE(AppIcon().starts_with("\x89PNG"));
}

TEST(PageFiles, TheWindowsBackgroundIsThePagesOwn) {
  auto table = FileTable(PageFiles(), "https://tavrin.example/");
  const std::string& css = table.at("app.css").bytes;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(css, m, std::regex(R"(--bg:\s*#([0-9a-fA-F]{6})\s*;)"))) << "app.css declares no --bg";
  // The digits are read as one hexadecimal number, 0xRRGGBB, so #0a0e13 in the style sheet would
  // need the constant 0x0a0e13.
  EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), kPageBackground) << m[0];
}

}  // namespace
}  // namespace tavrin::ui
