// The Windows program end to end under Wine: its real page in its real window host, with the WebView2
// stand-in as its engine and Chromium behind it. The stand-in reports every breach of the engine's
// contract; each test ends with none.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "standin.hpp"
#include "support/http_server.hpp"
#include "support/wait.hpp"

namespace tavrin::window {
namespace {

// Every function the page may call.
const std::vector<std::string> kBound = {
    "tavrin_getState",     "tavrin_getLog",      "tavrin_sync",          "tavrin_play",        "tavrin_setPassword",
    "tavrin_setSetting",   "tavrin_reinstall",   "tavrin_clearCache",    "tavrin_restoreConfigs", "tavrin_configBackups",
    "tavrin_exportDiagnostics", "tavrin_open",   "tavrin_openURL",       "tavrin_serverStatus", "tavrin_modDocs",
    "tavrin_chatHistory",  "tavrin_estimateDownload", "tavrin_checkUpdate", "tavrin_update",     "tavrin_rollback",
    "tavrin_hide",         "tavrin_quit",
};

class Window : public ::testing::Test {
 protected:
  Program program;

  void TearDown() override { EXPECT_EQ(program.Engine().Breaches(), "") << "the engine's contract was broken"; }
};

TEST_F(Window, ThePageLoadsWithOneScriptAndEveryBoundFunctionAnswers) {
  Session s = program.Start();
  const std::string href = s.Execute("return location.href").get<std::string>();
  EXPECT_TRUE(std::regex_match(href, std::regex(R"(http://127\.0\.0\.1:\d+/[0-9a-f]{32}/index\.html)"))) << href;
  // The page's script was given to the engine once, with every name.
  Json state = program.Engine().State();
  EXPECT_EQ(state["notes"].value("documentScripts", 0), 1) << state.dump();

  // Each function answers through the whole bridge: a call with too many arguments comes back refused
  // by the function itself, without doing anything.
  Json out = s.ExecuteAsync(R"JS(
    const done = arguments[arguments.length - 1];
    const names = arguments[0];
    Promise.all(names.map(n => typeof window[n] !== 'function' ? Promise.resolve([n, 'missing'])
        : window[n](1, 2, 3, 4, 5, 6, 7, 8, 9).then(v => [n, 'ok', v], e => [n, 'error', String(e && e.message)])))
      .then(done);)JS",
                            Json::array({kBound}));
  ASSERT_EQ(out.size(), kBound.size()) << out.dump();
  for (const auto& answer : out) {
    ASSERT_EQ(answer[1], "error") << answer.dump();
    EXPECT_TRUE(answer[2].get<std::string>().starts_with("arguments: 9 given")) << answer.dump();
  }
  // The names are the page's own: the page cannot redefine them.
  EXPECT_EQ(s.Execute("try { window.tavrin_quit = null; } catch (e) {} return typeof window.tavrin_quit"), "function");
}

TEST_F(Window, TheTopDocumentShowsThePageAloneAndNothingLeavesIt) {
  testing::HttpServer outside;
  std::atomic<int> requests{0};
  outside.Raw().Get("/page.html", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("<title>outside</title>", "text/html");
  });
  outside.Start();
  Session s = program.Start();
  const std::string page = s.Execute("return location.href").get<std::string>();
  ASSERT_EQ(s.Execute("window.__stays = true; return true"), true);
  const std::string blob =
      s.Execute("return URL.createObjectURL(new Blob(['<title>blob</title>'], {type: 'text/html'}))").get<std::string>();
  for (const std::string& target : {outside.URL("/page.html"), std::string("about:blank"), blob,
                                    std::string("data:text/html,<title>data</title>")}) {
    s.Execute("location.href = arguments[0]; return true", Json::array({target}));
    // The refusal is decided before anything loads; the page is still there afterwards.
    ASSERT_TRUE(testing::WaitUntil([&] {
      for (const auto& n : program.Engine().State()["navigations"])
        if (n.value("url", "") == target) return true;
      return false;
    }, 30s)) << target;
    EXPECT_EQ(s.Execute("return location.href"), page) << target;
    EXPECT_EQ(s.Execute("return window.__stays === true"), true) << target;
  }
  // A new window opens nothing; a permission is never granted.
  s.Execute("window.open(arguments[0]); return true", Json::array({outside.URL("/page.html")}));
  Json geo = s.ExecuteAsync(R"JS(const done = arguments[arguments.length - 1];
    navigator.geolocation.getCurrentPosition(() => done('granted'), e => done('refused ' + e.code));)JS");
  EXPECT_EQ(geo, "refused 1");
  Json state = program.Engine().State();
  EXPECT_EQ(state.value("pages", 0), 1) << state.dump();
  EXPECT_EQ(state.value("popupsOpened", 0), 0);
  EXPECT_EQ(state.value("permissionsGranted", 0), 0);
  EXPECT_EQ(requests.load(), 0);
}

// A frame of the site that tries to save files: a download link, and navigating itself to an attachment.
constexpr const char* kDownloadingPage = R"HTML(<!doctype html><html><head><title>downloads</title></head><body>
<a id="link" href="report.pdf" download="report.pdf">report</a>
<script>
  if (location.search === '?link') document.getElementById('link').click();
  else location.href = 'notes.txt';
</script></body></html>)HTML";

TEST_F(Window, NoFrameSavesAFileAndFramesShowOnlyThePageAndTheSite) {
  testing::HttpServer site, other;
  std::atomic<int> otherRequests{0};
  for (const char* name : {"/report.pdf", "/notes.txt"}) {
    site.Raw().Get(name, [name](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name + 1));
      res.set_content("written by a frame", "application/octet-stream");
    });
  }
  site.Raw().Get("/downloads.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kDownloadingPage, "text/html; charset=utf-8");
  });
  other.Raw().Get("/frame.html", [&](const httplib::Request&, httplib::Response& res) {
    ++otherRequests;
    res.set_content("<title>other</title>", "text/html");
  });
  site.Start();
  other.Start();
  Session s = program.Start({.siteURL = site.URL("/")});
  for (const std::string& src : {site.URL("/downloads.html?link"), site.URL("/downloads.html?navigate"), other.URL("/frame.html")})
    s.Execute("const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f); return true",
              Json::array({src}));
  const fs::path log = program.DataFolder() / "launcher.log";
  std::string journal;
  ASSERT_TRUE(testing::WaitUntil([&] {
    journal = testing::Sandbox::Read(log);
    return journal.find("download refused: " + site.URL("/report.pdf")) != std::string::npos &&
           journal.find("download refused: " + site.URL("/notes.txt")) != std::string::npos;
  }, 60s)) << journal;
  ASSERT_TRUE(testing::WaitUntil([&] {
    for (const auto& n : program.Engine().State()["navigations"])
      if (n.value("url", "") == other.URL("/frame.html")) return n.value("cancelled", false);
    return false;
  }, 30s));
  Json state = program.Engine().State();
  EXPECT_EQ(state.value("downloadsAllowed", 0), 0) << state.dump();
  EXPECT_EQ(otherRequests.load(), 0);
}

TEST_F(Window, ACrashedPageIsLoadedAgainAndAnswersOnlyItsOwnCalls) {
  Session s = program.Start();
  ASSERT_EQ(s.Execute("window.__before = true; return true"), true);
  program.Engine().Ask({{"op", "crash"}});
  // The page comes back as a new document, and its bridge works.
  Session again = program.Engine().Attach();
  ASSERT_TRUE(again.WaitFor("return document.readyState === 'complete' && !!document.getElementById('app') && !window.__before", 60s));
  ASSERT_TRUE(again.WaitFor(kPageReady, 60s));
  Json log = again.ExecuteAsync("const done = arguments[arguments.length - 1]; tavrin_getLog().then(v => done(Array.isArray(v)), e => done(String(e)));");
  EXPECT_EQ(log, true);
}

// The program's main window: the top-level window of its class in the program's process.
HWND mainWindow(int pid) {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{static_cast<DWORD>(pid)};
  ::EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(w, &owner);
        wchar_t cls[32] = {};
        ::GetClassNameW(w, cls, 32);
        if (owner != s->pid || std::wstring(cls) != L"webview") return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Closing hides the window to the tray and stops the view's rendering; a second start of the program
// shows it again, and the view with it.
TEST_F(Window, CloseHidesTheWindowAndTheViewAndASecondStartShowsBoth) {
  Session s = program.Start();
  HWND w = nullptr;
  ASSERT_TRUE(testing::WaitUntil([&] { return (w = mainWindow(program.Pid())) && ::IsWindowVisible(w); }, 30s));
  auto viewVisible = [&] { return program.Engine().State()["notes"].value("visible", true); };
  ::PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(testing::WaitUntil([&] { return !::IsWindowVisible(w) && !viewVisible(); }, 30s));
  EXPECT_FALSE(program.ExitCode(0ms));

  auto second = program.RunAgain({});
  EXPECT_EQ(second->Wait(60s), 0);
  EXPECT_TRUE(testing::WaitUntil([&] { return ::IsWindowVisible(w) && viewVisible(); }, 30s));
}

TEST_F(Window, QuitEndsTheProgramWithZeroAndTheEngineLetGo) {
  Session s = program.Start();
  s.Execute("tavrin_quit(); return true");
  EXPECT_EQ(program.ExitCode(60s), 0);
  EXPECT_EQ(program.Engine().State()["notes"].value("closed", false), true);
}

TEST_F(Window, ACreationThatFindsTheRuntimeGoneTakesTheNoRuntimePath) {
  program.Run({.env = {"TAVRIN_WEBVIEW2_STANDIN_FAIL=environment=0x80070002"}});
  const fs::path log = program.DataFolder() / "launcher.log";
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::Sandbox::Read(log).find("the WebView2 runtime is not installed") != std::string::npos; }, 60s))
      << testing::Sandbox::Read(log);
}

}  // namespace
}  // namespace tavrin::window
