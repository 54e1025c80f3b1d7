// The Windows program end to end under Wine: its real page in its real window host, with the WebView2
// stand-in as its engine and Chromium behind it. The stand-in reports every breach of the engine's
// contract; each test ends with none.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "core/path.hpp"
#include "core/sha256.hpp"
#include "standin.hpp"
#include "support/http_server.hpp"
#include "support/site_server.hpp"
#include "support/steam_sandbox.hpp"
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

  // The engine's record of the last navigation to `url` (its address and whether it was cancelled), or
  // an empty record when none was raised.
  Json navigation(const std::string& url) {
    Json found = Json::object();
    const Json state = program.Engine().State();
    for (const auto& n : state["navigations"])
      if (n.value("url", "") == url) found = n;
    return found;
  }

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
  // An address of another site: refused before its request leaves, and the page stays.
  const std::string away = outside.URL("/page.html");
  s.Execute("location.href = arguments[0]; return true", Json::array({away}));
  ASSERT_TRUE(testing::WaitUntil([&] { return navigation(away).value("cancelled", false); }, 30s)) << program.Engine().State().dump();
  EXPECT_EQ(s.Execute("return location.href"), page);
  EXPECT_EQ(s.Execute("return window.__stays === true"), true);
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

  // Addresses that need no request (about:blank, blob:) are refused too. Chromium cannot hold such a
  // navigation until the host decides, so behind the stand-in the document may change all the same: what
  // is checked is the program's decision. (A top-level data: address from the page is refused by the
  // engine itself, in WebView2 as in Chromium, and raises nothing.)
  for (const std::string& target : {std::string("about:blank"), blob}) {
    s.Execute("location.href = arguments[0]; return true", Json::array({target}));
    ASSERT_TRUE(testing::WaitUntil([&] { return navigation(target).value("cancelled", false); }, 30s))
        << target << "\n" << program.Engine().State().dump();
  }
}

// A frame of the site that tries to save files (a download link, navigating itself to an attachment) or
// to show another site in a frame of its own (the page's own policy covers only its own frames).
constexpr const char* kDownloadingPage = R"HTML(<!doctype html><html><head><title>downloads</title></head><body>
<a id="link" href="report.pdf" download="report.pdf">report</a>
<script>
  const nested = new URLSearchParams(location.search).get('nest');
  if (nested) {
    const f = document.createElement('iframe');
    f.src = nested;
    document.body.appendChild(f);
  } else if (location.search === '?link') document.getElementById('link').click();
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
  const std::string elsewhere = other.URL("/frame.html");
  for (const std::string& src : {site.URL("/downloads.html?link"), site.URL("/downloads.html?navigate"),
                                 site.URL("/downloads.html?nest=" + elsewhere)})
    s.Execute("const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f); return true",
              Json::array({src}));
  const fs::path log = program.DataFolder() / "launcher.log";
  std::string journal;
  ASSERT_TRUE(testing::WaitUntil([&] {
    journal = testing::Sandbox::Read(log);
    return journal.find("download refused: " + site.URL("/report.pdf")) != std::string::npos &&
           journal.find("download refused: " + site.URL("/notes.txt")) != std::string::npos;
  }, 60s)) << journal;
  ASSERT_TRUE(testing::WaitUntil([&] { return navigation(elsewhere).value("cancelled", false); }, 30s))
      << program.Engine().State().dump();
  Json state = program.Engine().State();
  EXPECT_EQ(state.value("downloadsAllowed", 0), 0) << state.dump();
  EXPECT_EQ(otherRequests.load(), 0);
}

TEST_F(Window, ACrashedPageIsLoadedAgainAndAnswersOnlyItsOwnCalls) {
  Session s = program.Start();
  ASSERT_EQ(s.Execute("window.__before = true; return true"), true);
  const size_t loads = program.Engine().State()["navigations"].size();
  program.Engine().Ask({{"op", "crash"}});
  // The page comes back as a new document, and its bridge works.
  ASSERT_TRUE(testing::WaitUntil([&] { return program.Engine().State()["navigations"].size() > loads; }, 60s));
  Session again = program.Engine().Attach();
  ASSERT_TRUE(again.WaitFor("return document.readyState === 'complete' && !!document.getElementById('app') && !window.__before", 60s));
  ASSERT_TRUE(again.WaitFor(kPageReady, 60s));
  Json log = again.ExecuteAsync("const done = arguments[arguments.length - 1]; tavrin_getLog().then(v => done(Array.isArray(v)), e => done(String(e)));");
  EXPECT_EQ(log, true);
}

// The engine's browser process ends: the program makes the engine anew and shows the page again, with a
// working bridge. A renderer that hangs for a while is waited for, not reloaded.
TEST_F(Window, TheBrowsersEndMakesTheEngineAnewAndAHangingPageIsWaitedFor) {
  Session s = program.Start();
  const Json before = program.Engine().State();
  program.Engine().Ask({{"op", "hang"}, {"ms", 5000}});
  // The hang is reported (every few seconds while it lasts) and then over: the page answers again, and
  // it is still the same document.
  ASSERT_EQ(s.Execute("window.__kept = true; return true"), true);
  EXPECT_EQ(program.Engine().State()["navigations"].size(), before["navigations"].size()) << "a hanging page was reloaded";

  program.Engine().Ask({{"op", "killBrowser"}});
  ASSERT_TRUE(testing::WaitUntil([&] {
    const Json now = program.Engine().State();
    return now.value("pages", 0) == 1 && now["debuggerAddress"].is_string() && now["debuggerAddress"] != before["debuggerAddress"];
  }, 120s)) << program.Engine().State().dump();
  Session again = program.Engine().Attach();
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

// A player's first start: the page starts the first sync against the site, shows its progress and
// reaches ready; Play starts the game through Steam with the password, and the loader's log confirms it.
TEST_F(Window, FirstSyncFromThePageThenPlayConfirmedByTheLoader) {
  testing::SiteServer site;
  testing::SitePack pack;
  pack.version = "40";
  pack.mods = {{.name = "Alpha-One", .version = "1.0.0", .files = {{"manifest.json", "{}"}, {"One.dll", "code of one"}}},
               {.name = "Beta-Two", .version = "2.1.0", .files = {{"manifest.json", "{}"}, {"Two.dll", "code of two"}}}};
  pack.configs = {{"Alpha.One.cfg", "speed = 1\n"}};
  site.Publish(pack);
  testing::SteamSandbox steam(program.Home(), testing::BuiltProgram(TAVRIN_STEAM_STUB));
  const fs::path record = program.Box() / "steam-args.json";
  Session s = program.Start({.siteURL = site.SiteURL(),
                             .env = {"TAVRIN_STEAM_STUB_RECORD=" + core::Utf8FromPath(record), "TAVRIN_STEAM_STUB_DELAY_MS=200"}});
  auto journal = [&] { return testing::Sandbox::Read(program.DataFolder() / "launcher.log"); };
  ASSERT_TRUE(s.WaitFor("return !document.getElementById('welcome').hidden"));
  ASSERT_EQ(s.Execute("window.__types = []; const page = window.__tavrin_event; window.__tavrin_event = function (type) {"
                      " window.__types.push(type); return page.apply(this, arguments); }; return true"),
            true);
  s.Click(s.Find("#btn-welcome-start"));
  ASSERT_TRUE(s.WaitFor("return document.querySelector('.hero').getAttribute('data-state') === 'ready'", 120s)) << journal();
  // The sync's stages and its end reached the page as they happened.
  const Json types = s.Execute("return window.__types");
  for (const char* type : {"status", "ready"}) EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type << " in " << types.dump();
  EXPECT_EQ(testing::Sandbox::Read(program.DataFolder() / "profile" / "BepInEx" / "core" / "BepInEx.Preloader.dll"), "preloader");
  EXPECT_TRUE(fs::exists(steam.gameDir / "winhttp.dll")) << "the proxy is placed in the Windows game's folder";

  s.Execute("const pw = document.getElementById('pw'); pw.value = 'skal'; pw.dispatchEvent(new Event('input')); return true");
  s.Click(s.Find("#btn-play"));
  ASSERT_TRUE(testing::WaitUntil([&] { return !testing::Sandbox::Read(record).empty(); }, 60s)) << journal();
  const Json args = Json::parse(testing::Sandbox::Read(record), nullptr, false);
  ASSERT_TRUE(args.is_array()) << args.dump();
  for (const char* want : {"-applaunch", "892970", "-password", "skal"})
    EXPECT_NE(std::find(args.begin(), args.end(), want), args.end()) << want << " in " << args.dump();
  EXPECT_TRUE(testing::WaitUntil([&] { return journal().contains("BepInEx started"); }, 60s)) << journal();
}

// The site offers a newer build: the program installs it before any window, starts it and ends once the
// new build's window is up; the new build runs with its page.
TEST_F(Window, AnUpdateAtTheStartReplacesTheProgramAndTheNewBuildShowsItsWindow) {
  const fs::path exe = program.Box() / "bin" / "TavrinPlusLauncherTest.exe";
  fs::create_directories(exe.parent_path());
  fs::copy_file(testing::BuiltProgram(TAVRIN_WINDOW_PROGRAM), exe);
  const std::string current = testing::Sandbox::Read(exe);
  const std::string newer = current + "\nbuild 9.9.9\n";  // a Windows program runs with bytes after its image
  testing::SiteServer site;
  testing::SitePack pack;
  pack.version = "40";
  site.Files().Serve("/launcher/TavrinPlusLauncher-9.9.9.exe", newer);
  pack.launcher = {.MinVersion = "1.0.0", .LatestVersion = "9.9.9",
                   .URL = site.Files().URL("/launcher/TavrinPlusLauncher-9.9.9.exe"), .SHA256 = core::Sha256Hex(newer)};
  site.Publish(pack);
  auto journal = [&] { return testing::Sandbox::Read(program.DataFolder() / "launcher.log"); };

  program.Run({.program = exe, .siteURL = site.SiteURL()});
  EXPECT_EQ(program.ExitCode(120s), 0) << journal();
  EXPECT_EQ(testing::Sandbox::Read(exe), newer);
  EXPECT_EQ(testing::Sandbox::Read(exe.string() + ".old"), current);
  EXPECT_TRUE(journal().contains("update 9.9.9 downloaded, restarting")) << journal();
  // The new build's page is up and answers; it ends when asked.
  ASSERT_TRUE(testing::WaitUntil([&] { return program.Engine().State().value("pages", 0) == 1; }, 120s)) << journal();
  Session s = program.Engine().Attach();
  ASSERT_TRUE(s.WaitFor(kPageReady, 60s));
  s.Execute("tavrin_quit(); return true");
  EXPECT_TRUE(testing::WaitUntil([&] { return program.Engine().State()["notes"].value("closed", false); }, 60s));
}

TEST_F(Window, WithoutTheRuntimeThePlayerIsToldWhereToGetIt) {
  program.Run({.withRelay = false});
  const fs::path log = program.DataFolder() / "launcher.log";
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::Sandbox::Read(log).find("the WebView2 runtime is not installed") != std::string::npos; }, 60s))
      << testing::Sandbox::Read(log);
}

TEST_F(Window, ACreationThatFindsTheRuntimeGoneTakesTheNoRuntimePath) {
  program.Run({.env = {"TAVRIN_WEBVIEW2_STANDIN_FAIL=environment=0x80070002"}});
  const fs::path log = program.DataFolder() / "launcher.log";
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::Sandbox::Read(log).find("the WebView2 runtime is not installed") != std::string::npos; }, 60s))
      << testing::Sandbox::Read(log);
}

}  // namespace
}  // namespace tavrin::window
