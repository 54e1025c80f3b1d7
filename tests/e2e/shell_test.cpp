// The shell end to end: the program's test build opens its real window with the page, and WebKitWebDriver
// drives it. Further scenarios (a sync against the fake community site, Play with a sandbox Steam) build on
// the same fixture: a Desktop, a Launcher with RunOptions.siteURL pointing at a tests/support server.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "harness.hpp"
#include "support/http_server.hpp"
#include "ui/resources.hpp"
#include "support/wait.hpp"

namespace tavrin::e2e {
namespace {

// Records every event that reaches the page, in window.__seen, and still hands it on.
const std::string kRecordEvents = R"JS(
  window.__seen = [];
  const page = window.__tavrin_event;
  window.__tavrin_event = function (type, payload) { window.__seen.push([type, payload]); return page.apply(this, arguments); };
  return true;)JS";

std::string trayEvent(bool hidden) {
  return fmt::format("return window.__seen.some(e => e[0] === 'tray' && e[1] && e[1].hidden === {})", hidden);
}

Json settingsOf(const Launcher& l) {
  std::ifstream in(l.DataFolder() / "settings.json");
  if (!in) return Json::object();
  return Json::parse(in, nullptr, false);
}

class Shell : public ::testing::Test {
 protected:
  Desktop desktop;
  Launcher launcher{desktop};

  Session startReady(const RunOptions& opts = {}) {
    Session s = launcher.Start(opts);
    EXPECT_TRUE(s.WaitFor(kPageReady, 60s));
    return s;
  }
};

TEST_F(Shell, OpensItsWindowWithThePageFromItsOwnServer) {
  Session s = startReady();
  EXPECT_EQ(s.Execute("return document.title"), kTitle);
  std::string href = s.Execute("return location.href").get<std::string>();
  EXPECT_TRUE(std::regex_match(href, std::regex(R"(http://127\.0\.0\.1:\d+/[0-9a-f]{32}/index\.html)"))) << href;
  EXPECT_TRUE(desktop.WindowShown(kTitle));
  // The bound functions exist in the page's world; the engine's message handlers do not.
  EXPECT_EQ(s.Execute("return ['tavrin_getLog', 'tavrin_setPassword', 'tavrin_setSetting', 'tavrin_hide', 'tavrin_quit']"
                      ".every(n => typeof window[n] === 'function')"),
            true);
  EXPECT_EQ(s.Execute("return !(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrin)"), true);
  // The page drew itself with its fonts and picture; the shot is kept for a look.
  EXPECT_TRUE(s.WaitFor("return document.fonts.status === 'loaded' && document.querySelector('.bg img').complete"));
  std::string png = s.Screenshot();
  EXPECT_TRUE(png.starts_with("\x89PNG"));
  fs::create_directories(TAVRIN_E2E_SHOTS);
  std::ofstream(fs::path(TAVRIN_E2E_SHOTS) / "window.png", std::ios::binary) << png;
}

TEST_F(Shell, TheBridgeAnswersInCallOrderAndRefusesCallsThatDoNotFit) {
  Session s = startReady();
  Json out = s.ExecuteAsync(R"JS(
    const done = arguments[arguments.length - 1];
    const out = [];
    const note = tag => [v => out.push([tag, 'ok', v]), e => out.push([tag, 'error', String(e && e.message)])];
    Promise.all([
      tavrin_setSetting('lang', 'en').then(...note('lang')),
      tavrin_getLog().then(...note('log')),
      tavrin_setSetting('lang').then(...note('short')),
      tavrin_setSetting(1, 2).then(...note('type')),
      tavrin_setPassword('  skal  ').then(...note('password')),
    ]).then(() => done(out));)JS");
  ASSERT_EQ(out.size(), 5u) << out.dump();
  EXPECT_EQ(out[0], Json::parse(R"(["lang", "ok", {"ok": true}])"));
  EXPECT_EQ(out[1][0], "log");
  ASSERT_TRUE(out[1][2].is_array()) << out.dump();
  bool started = false;
  for (const auto& line : out[1][2]) started |= line.value("key", "") == "start" && line["ts"].is_number() && line["line"].is_string();
  EXPECT_TRUE(started) << out[1].dump();
  EXPECT_EQ(out[2], Json::parse(R"(["short", "error", "arguments: 1 given, 2 expected"])"));
  EXPECT_EQ(out[3][1], "error");
  EXPECT_NE(out[3][2].get<std::string>().find("where a string is expected"), std::string::npos) << out[3].dump();
  EXPECT_EQ(out[4], Json::parse(R"(["password", "ok", {"ok": true}])"));

  Json settings = settingsOf(launcher);
  EXPECT_EQ(settings.value("lang", ""), "en");
  std::string stored = settings.value("password", "");
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("skal"), std::string::npos) << "the password is never kept in the clear";
}

TEST_F(Shell, TheWindowIsOnScreenInThePagesColourBeforeThePageArrives) {
  // Started as a player starts it, with the page server holding every answer until the gate exists.
  const fs::path gate = launcher.Root() / "page-gate";
  auto program = launcher.Run({}, "held", {.env = {"TAVRIN_TEST_PAGE_GATE=" + gate.string()}});
  std::optional<std::uint32_t> colour;
  EXPECT_TRUE(::tavrin::testing::WaitUntil([&] {
    colour = desktop.WindowColour(kTitle);
    return colour == ui::kPageBackground;
  }, 60s)) << "the window never showed the page's colour alone; last seen: " << (colour ? fmt::format("#{:06x}", *colour) : "no one colour");

  // Once the page may come, it paints over the colour.
  std::ofstream(gate).close();
  EXPECT_TRUE(::tavrin::testing::WaitUntil([&] { return desktop.WindowShown(kTitle) && !desktop.WindowColour(kTitle); }, 60s));
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(30s), 0);
}

TEST_F(Shell, StartedForTheTrayTheWindowIsNeverShownUntilAskedFor) {
  MapWatch watch(desktop, kTitle);
  Session s = startReady({.args = {"--automation", "--tray"}});
  // The page is up: the whole start is over, and no window was mapped on the way.
  EXPECT_TRUE(s.WaitFor("return document.fonts.status === 'loaded'"));
  EXPECT_FALSE(watch.Mapped(0ms));
  EXPECT_FALSE(desktop.WindowShown(kTitle));

  // A second start shows it.
  EXPECT_EQ(launcher.StartAgain({}, 30s), 0);
  EXPECT_TRUE(watch.Mapped(30s));
}

TEST_F(Shell, HidingAndASecondStartReachThePageAsTrayEvents) {
  Session s = startReady();
  ASSERT_EQ(s.Execute(kRecordEvents), true);

  s.Execute("tavrin_hide(); return true");
  EXPECT_TRUE(s.WaitFor(trayEvent(true)));
  EXPECT_FALSE(desktop.WindowShown(kTitle));

  // A second start of the same mode shows the first instance's window and ends at once with 0.
  EXPECT_EQ(launcher.StartAgain({}, 30s), 0);
  EXPECT_TRUE(s.WaitFor(trayEvent(false)));
  EXPECT_TRUE(::tavrin::testing::WaitUntil([&] { return desktop.WindowShown(kTitle); }, 10s));
  // With "--tray" a second start changes nothing.
  EXPECT_EQ(launcher.StartAgain({"--tray"}, 30s), 0);
  EXPECT_TRUE(desktop.WindowShown(kTitle));

  // The test-bench mode is another program as far as the first one goes: it runs beside it.
  auto stand = launcher.Run({"--stand"}, "stand");
  EXPECT_TRUE(::tavrin::testing::WaitUntil([&] { return desktop.WindowShown(kTitle + " · стенд"); }, 60s));
  stand->Signal(SIGTERM);
  EXPECT_EQ(stand->Wait(30s), 0);
  EXPECT_FALSE(launcher.ExitCode(0ms));
}

TEST_F(Shell, ClosingTheWindowHidesItAndQuitEndsTheProgramWithZero) {
  Session s = startReady();
  ASSERT_EQ(s.Execute(kRecordEvents), true);

  ASSERT_TRUE(desktop.CloseWindow(kTitle));
  EXPECT_TRUE(s.WaitFor(trayEvent(true)));
  EXPECT_FALSE(desktop.WindowShown(kTitle));
  EXPECT_FALSE(launcher.ExitCode(0ms)) << "closing only hides the window";
  EXPECT_EQ(s.Execute("return document.getElementById('app') !== null"), true);

  try {
    s.Execute("tavrin_quit(); return true");
  } catch (const std::exception&) {
    // The program may end before the driver hears back from it.
  }
  EXPECT_EQ(launcher.ExitCode(30s), 0);
}

TEST_F(Shell, WithoutATrayHostClosingNeverHidesTheWindow) {
  launcher.SetTrayHost(false);
  Session s = startReady();
  ASSERT_EQ(s.Execute(kRecordEvents), true);

  // The window is minimised instead (which only a window manager carries out): it stays on the desktop,
  // and the page is never told that it went to the tray.
  ASSERT_TRUE(desktop.CloseWindow(kTitle));
  EXPECT_FALSE(s.WaitFor(trayEvent(true), 3s));
  EXPECT_TRUE(desktop.WindowShown(kTitle));
  EXPECT_FALSE(launcher.ExitCode(0ms));

  // A tray host that comes later is followed: the next close hides to the tray.
  launcher.SetTrayHost(true);
  ASSERT_TRUE(::tavrin::testing::WaitUntil([&] {
    desktop.CloseWindow(kTitle);
    return s.Execute(std::string("return (() => {") + trayEvent(true) + "})()") == true;
  }, 30s));
  EXPECT_FALSE(desktop.WindowShown(kTitle));
}

// What a page of another origin tries, from a frame inside the launcher's page: every route to the native
// side it can think of. It writes what became of each into its body's data-result.
constexpr const char* kHostilePage = R"HTML(<!DOCTYPE html><html><head><title>hostile</title></head><body><script>
(async () => {
  const result = {};
  const call = name => JSON.stringify({ id: 1, name: name, args: name === 'tavrin_setSetting' ? ['lang', 'en'] : [] });
  const attempt = async (route, fn) => {
    try {
      const v = await Promise.race([Promise.resolve(fn()), new Promise(r => setTimeout(() => r('no answer'), 1500))]);
      result[route] = v === undefined ? 'nothing' : 'answered: ' + JSON.stringify(v);
    } catch (e) {
      result[route] = 'refused: ' + (e && e.name);
    }
  };
  const handlers = () => (window.webkit && window.webkit.messageHandlers) || {};
  await attempt('own message handler', () => handlers().tavrin.postMessage(call('tavrin_quit')));
  await attempt('any message handler', () => Object.keys(handlers()).length ? 'found ' + Object.keys(handlers()) : undefined);
  await attempt('own bound names', () => typeof window.tavrin_quit === 'function' ? window.tavrin_quit() : undefined);
  await attempt('top bound names', () => top.tavrin_setSetting('lang', 'en'));
  await attempt('parent quit', () => parent.tavrin_quit());
  await attempt('top document', () => top.document.title);
  await attempt('top event', () => top.dispatchEvent(new CustomEvent('tavrin-bridge-call', { detail: call('tavrin_quit') })));
  await attempt('own event', () => { window.dispatchEvent(new CustomEvent('tavrin-bridge-call', { detail: call('tavrin_quit') })); });
  await attempt('top message', () => { top.postMessage(call('tavrin_quit'), '*'); top.postMessage({ type: 'tavrin-bridge-call', detail: call('tavrin_setSetting') }, '*'); });
  await attempt('top events function', () => top.__tavrin_event('tray', { hidden: true }));
  document.body.setAttribute('data-result', JSON.stringify(result));
})();
</script></body></html>)HTML";

TEST_F(Shell, AFrameOfAnotherOriginReachesNothingAndTheWindowNeverLeavesThePage) {
  testing::HttpServer site;
  std::atomic<int> topLoads{0};
  site.Raw().Get("/hostile.html", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("top")) ++topLoads;
    res.set_content(kHostilePage, "text/html; charset=utf-8");
  });
  site.Start();
  Session s = startReady({.siteURL = site.URL("/")});
  ASSERT_EQ(s.Execute(kRecordEvents), true);

  s.Execute("const f = document.createElement('iframe'); f.id = 'hostile'; f.src = arguments[0]; "
            "document.body.appendChild(f); return true",
            Json::array({site.URL("/hostile.html")}));
  s.SwitchToFrame(s.Find("#hostile"));
  ASSERT_TRUE(s.WaitFor("return document.body && document.body.hasAttribute('data-result')", 60s));
  Json result = Json::parse(s.Execute("return document.body.getAttribute('data-result')").get<std::string>());
  s.SwitchToFrame(nullptr);
  ASSERT_EQ(result.size(), 10u) << result.dump();
  for (const auto& [route, outcome] : result.items()) {
    std::string text = outcome.get<std::string>();
    EXPECT_TRUE(text == "nothing" || text.starts_with("refused")) << route << ": " << text;
  }

  // Nothing happened on the native side: no setting changed, no event, the program runs on.
  EXPECT_NE(settingsOf(launcher).value("lang", ""), "en");
  EXPECT_EQ(s.Execute("return window.__seen.filter(e => e[0] === 'tray')"), Json::array());
  EXPECT_FALSE(launcher.ExitCode(0ms));

  // The top frame asked to show the other origin's page: it is fetched, but never shown.
  s.Execute("location.href = arguments[0]; return true", Json::array({site.URL("/hostile.html?top=1")}));
  ASSERT_TRUE(::tavrin::testing::WaitUntil([&] { return topLoads > 0; }, 30s));
  EXPECT_FALSE(s.WaitFor("return document.title === 'hostile'", 3s));
  EXPECT_EQ(s.Execute("return typeof window.tavrin_getLog"), "function");
}

// A frame that tries to save files, in one of two ways: it clicks a download link, or it navigates itself
// to an attachment.
constexpr const char* kDownloadingPage = R"HTML(<!doctype html><html><head><title>downloads</title></head><body>
<a id="link" href="report.pdf" download="report.pdf">report</a>
<script>
  if (location.search === '?link') document.getElementById('link').click();
  else location.href = 'notes.txt';
</script></body></html>)HTML";

TEST_F(Shell, NoFrameCanSaveAFileAndTheMapFrameIsSandboxed) {
  testing::HttpServer site;
  for (const char* name : {"/report.pdf", "/notes.txt"}) {
    site.Raw().Get(name, [name](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name + 1));
      res.set_content("written by a frame", "application/octet-stream");
    });
  }
  site.Raw().Get("/downloads.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kDownloadingPage, "text/html; charset=utf-8");
  });
  site.Start();
  // The player's own files of the same names, in the home and download folder.
  const fs::path home = launcher.Home();
  fs::create_directories(home);
  for (const char* name : {"report.pdf", "notes.txt"}) std::ofstream(home / name) << "the player's " << name;
  Session s = startReady({.siteURL = site.URL("/"), .env = {"XDG_DOWNLOAD_DIR=" + home.string()}});
  EXPECT_EQ(s.Execute("return document.getElementById('map-frame').getAttribute('sandbox')"), "allow-scripts allow-same-origin");

  for (const char* route : {"/downloads.html?link", "/downloads.html?navigate"})
    s.Execute("const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f); return true",
              Json::array({site.URL(route)}));
  // Both downloads are refused as they start, before anything could be written.
  const fs::path log = launcher.DataFolder() / "launcher.log";
  std::string journal;
  ASSERT_TRUE(::tavrin::testing::WaitUntil([&] {
    journal = testing::Sandbox::Read(log);
    return journal.find("download refused: " + site.URL("/report.pdf")) != std::string::npos &&
           journal.find("download refused: " + site.URL("/notes.txt")) != std::string::npos;
  }, 60s)) << journal;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "report.pdf"}));
  for (const char* name : {"report.pdf", "notes.txt"}) {
    std::ifstream in(home / name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string("the player's ") + name);
  }
}

TEST_F(Shell, TheTopFrameRefusesEveryOtherAddressBeforeARequestLeaves) {
  testing::HttpServer outside;
  std::atomic<int> requests{0};
  outside.Raw().Get("/page.html", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("<title>outside</title>", "text/html");
  });
  outside.Start();
  Session s = startReady();
  const std::string page = s.Execute("return location.href").get<std::string>();
  ASSERT_EQ(s.Execute("window.__stays = true; return true"), true);
  const std::string blob =
      s.Execute("return URL.createObjectURL(new Blob(['<title>blob</title>'], {type: 'text/html'}))").get<std::string>();
  for (const std::string& target : {std::string("about:blank"), std::string("about:srcdoc"), blob,
                                    std::string("data:text/html,<title>data</title>"), outside.URL("/page.html")}) {
    try {
      // A refused navigation never loads: the driver gives up on it once the refusal had all the time it
      // needs, and what counts is where the window is and what was requested.
      s.Navigate(target, 2s);
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(s.Execute("return location.href"), page) << target;
    EXPECT_EQ(s.Execute("return window.__stays === true"), true) << target;
  }
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(Shell, NoInspectorListensWhateverTheEnvironmentAsks) {
  const int port = [] {
    testing::HttpServer probe;
    probe.Start();
    return probe.Port();
  }();
  Session s = startReady({.env = {fmt::format("WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:{}", port)}});
  // The page is up, so the engine's start-up is over: an inspector would be listening by now.
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  EXPECT_FALSE(client.Get("/"));
}

TEST_F(Shell, WithoutAutomationTheTestBuildRefusesASessionAndEndsWithZeroOnATerminationRequest) {
  auto refused = launcher.TryStart({.args = {}}, 15s);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(::tavrin::testing::WaitUntil([&] { return launcher.Pid().has_value(); }, 30s));
  EXPECT_FALSE(launcher.ExitCode(0ms));
  EXPECT_TRUE(::tavrin::testing::WaitUntil([&] { return desktop.WindowShown(kTitle); }, 30s));
  ::kill(*launcher.Pid(), SIGTERM);
  EXPECT_EQ(launcher.ExitCode(30s), 0);
}

}  // namespace
}  // namespace tavrin::e2e
