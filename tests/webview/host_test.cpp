// The Windows window host with an engine of the test's own: the window it makes, what its messages do,
// and the bridge's calls and answers through the engine.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/windows.hpp"
#include "tray/tray.hpp"
#include "webview/engine.hpp"

namespace tavrin::webview {
namespace {

// Records what the host asks of it; the test sends the page's messages through `events`.
struct FakeEngine final : Engine {
  struct Seen {
    HWND window = nullptr;
    bool visibleAtCreate = false;
    RECT bounds{};
    int focused = 0, moved = 0, restarts = 0;
    std::vector<bool> visible;  // what the host said of the view's visibility, in order
    std::vector<std::string> scripts;
    std::vector<std::string> navigated, evaluated, answers;
    EngineEvents events;
  };
  explicit FakeEngine(Seen& seen) : seen(seen) {}
  core::Result<void> Create(HWND window, const Options&, EngineEvents events) override {
    seen.window = window;
    seen.visibleAtCreate = ::IsWindowVisible(window);
    seen.events = std::move(events);
    return {};
  }
  core::Result<void> Restart() override {
    ++seen.restarts;
    return {};
  }
  void Resize(const RECT& client) override { seen.bounds = client; }
  void SetVisible(bool visible) override { seen.visible.push_back(visible); }
  void ParentMoved() override { ++seen.moved; }
  void Focus() override { ++seen.focused; }
  core::Result<void> SetDocumentScript(const std::string& script) override {
    seen.scripts.push_back(script);
    return {};
  }
  void Navigate(const std::string& url) override { seen.navigated.push_back(url); }
  void Eval(const std::string& script) override { seen.evaluated.push_back(script); }
  void Answer(const std::string& json) override { seen.answers.push_back(json); }
  Seen& seen;
};

const std::string kPrefix = "http://127.0.0.1:4567/0123456789abcdef0123456789abcdef/";

struct HostTest : ::testing::Test {
  FakeEngine::Seen seen;
  int closes = 0, endings = 0;
  std::unique_ptr<Window> window;

  void SetUp() override {
    auto made = CreateWithEngine({.title = "Tavrin Plus · стенд",
                                  .pagePrefix = kPrefix,
                                  .background = 0x0a0e13,
                                  .onClose = [this] { ++closes; },
                                  .onEndSession = [this] { ++endings; }},
                                 std::make_unique<FakeEngine>(seen));
    ASSERT_TRUE(made) << made.error().Message();
    window = std::move(*made);
  }
  HWND hwnd() const { return static_cast<HWND>(window->Native()); }
};

TEST_F(HostTest, MakesAHiddenCentredWindowOfItsClassTitleAndSizes) {
  EXPECT_EQ(seen.window, hwnd());
  wchar_t cls[64] = {};
  ::GetClassNameW(hwnd(), cls, 64);
  EXPECT_EQ(std::wstring(cls), L"webview");
  wchar_t title[64] = {};
  ::GetWindowTextW(hwnd(), title, 64);
  EXPECT_EQ(core::Utf8FromWide(title), "Tavrin Plus · стенд");
  EXPECT_FALSE(::IsWindowVisible(hwnd()));  // created hidden: the start decides

  const UINT dpi = ::GetDpiForWindow(hwnd());
  RECT r{};
  ::GetWindowRect(hwnd(), &r);
  EXPECT_EQ(r.right - r.left, ::MulDiv(1000, static_cast<int>(dpi), 96));
  EXPECT_EQ(r.bottom - r.top, ::MulDiv(660, static_cast<int>(dpi), 96));
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_LE(std::abs((r.left + r.right) - (work.left + work.right)), 1);
  EXPECT_LE(std::abs((r.top + r.bottom) - (work.top + work.bottom)), 1);

  MINMAXINFO limits{};
  ::SendMessageW(hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  EXPECT_EQ(limits.ptMinTrackSize.x, ::MulDiv(900, static_cast<int>(dpi), 96));
  EXPECT_EQ(limits.ptMinTrackSize.y, ::MulDiv(600, static_cast<int>(dpi), 96));

  // The engine fills the client area and follows it.
  RECT client{};
  ::GetClientRect(hwnd(), &client);
  EXPECT_TRUE(::EqualRect(&seen.bounds, &client));
  ::SetWindowPos(hwnd(), nullptr, 0, 0, 1200, 800, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::GetClientRect(hwnd(), &client);
  EXPECT_TRUE(::EqualRect(&seen.bounds, &client));
}

// The colour the window's own painting gives its background (what the system shows before anything
// else draws there), as 0xRRGGBB: the window erases into a bitmap of the test's own.
std::uint32_t erasedColour(HWND window) {
  BITMAPINFO info{};
  info.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER), .biWidth = 8, .biHeight = 8, .biPlanes = 1, .biBitCount = 32,
                    .biCompression = BI_RGB};
  void* bits = nullptr;
  HDC dc = ::CreateCompatibleDC(nullptr);
  HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(dc, bitmap);
  ::SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const COLORREF c = ::GetPixel(dc, 4, 4);
  ::SelectObject(dc, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return static_cast<std::uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

TEST(Host, AWindowAskedToBeShownIsOnScreenInThePagesColourBeforeTheEngineStarts) {
  FakeEngine::Seen seen;
  HWND dressed = nullptr;
  bool visibleWhenDressed = true;
  auto made = CreateWithEngine({.title = "Tavrin Plus",
                                .pagePrefix = kPrefix,
                                .background = 0x0a0e13,
                                .shown = true,
                                .onWindow = [&](void* w) {
                                  dressed = static_cast<HWND>(w);
                                  visibleWhenDressed = ::IsWindowVisible(dressed);
                                }},
                               std::make_unique<FakeEngine>(seen));
  ASSERT_TRUE(made) << made.error().Message();
  HWND hwnd = static_cast<HWND>((*made)->Native());
  EXPECT_EQ(dressed, hwnd);
  EXPECT_FALSE(visibleWhenDressed);  // dressed before it shows
  EXPECT_TRUE(seen.visibleAtCreate);  // shown before the engine is asked for anything
  EXPECT_EQ(erasedColour(hwnd), 0x0a0e13u);
}

TEST(Host, EveryWindowPaintsItsOwnColourAfterAnEarlierOneWasDestroyed) {
  for (std::uint32_t colour : {0x0a0e13u, 0x123456u, 0x0a0e13u}) {
    FakeEngine::Seen seen;
    auto made = CreateWithEngine({.title = "Tavrin Plus", .pagePrefix = kPrefix, .background = colour},
                                 std::make_unique<FakeEngine>(seen));
    ASSERT_TRUE(made) << made.error().Message();
    EXPECT_FALSE(seen.visibleAtCreate);  // not asked to be shown: hidden until the start shows it
    EXPECT_EQ(erasedColour(static_cast<HWND>((*made)->Native())), colour) << fmt::format("#{:06x}", colour);
  }
}

TEST_F(HostTest, CloseAsksTheProgramAndKeepsTheWindowFrontShowsAndRestores) {
  tray::Front(hwnd());
  EXPECT_TRUE(::IsWindowVisible(hwnd()));
  ::SendMessageW(hwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(::IsWindow(hwnd()));  // the window is never destroyed by its close box

  ::ShowWindow(hwnd(), SW_MINIMIZE);
  tray::Front(hwnd());
  EXPECT_TRUE(::IsWindowVisible(hwnd()));
  EXPECT_FALSE(::IsIconic(hwnd()));
}

TEST_F(HostTest, TheEndOfTheSessionEndsTheProgramBeforeTheWindowAnswers) {
  EXPECT_EQ(::SendMessageW(hwnd(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(endings, 0);
  ::SendMessageW(hwnd(), WM_ENDSESSION, FALSE, 0);  // the log-off was cancelled
  EXPECT_EQ(endings, 0);
  ::SendMessageW(hwnd(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(endings, 1);
  // The loop ends at once, and nothing queued runs any more.
  bool ran = false;
  window->Dispatch()([&] { ran = true; });
  window->Run();
  EXPECT_FALSE(ran);
}

TEST_F(HostTest, CarriesTheBridgeBetweenTheEngineAndTheBoundFunctions) {
  auto echo = [](const core::Json& args) -> core::Result<core::OrderedJson> { return core::OrderedJson(args); };
  ASSERT_TRUE(window->Bind("tavrin_echo", echo));
  ASSERT_TRUE(window->Bind("tavrin_other", echo));
  EXPECT_TRUE(seen.scripts.empty());  // nothing is given to the engine while names are still bound
  window->Navigate(kPrefix + "index.html");
  window->Navigate(kPrefix + "index.html");
  // One script with every name, given before the first load and not again.
  ASSERT_EQ(seen.scripts.size(), 1u);
  EXPECT_NE(seen.scripts[0].find("window.chrome.webview"), std::string::npos);
  EXPECT_NE(seen.scripts[0].find(R"(["tavrin_echo","tavrin_other"])"), std::string::npos);
  EXPECT_EQ(seen.navigated, (std::vector<std::string>(2, kPrefix + "index.html")));

  seen.events.message(kPrefix + "index.html", R"({"id":1,"doc":"d1","name":"tavrin_echo","args":["x"]})");
  seen.events.message("https://evil.example/", R"({"id":2,"doc":"d1","name":"tavrin_echo","args":["y"]})");
  seen.events.message(kPrefix + "index.html", R"({"id":3,"doc":"d1","name":"tavrin_echo","args":["z"]})");
  Dispatcher dispatch = window->Dispatch();
  // The answers come back on the window thread; the loop ends once both are there.
  std::function<void()> check = [&] {
    if (seen.answers.size() >= 2) {
      window->Terminate();
      return;
    }
    dispatch(check);
  };
  dispatch(check);
  window->Run();
  EXPECT_EQ(seen.answers, (std::vector<std::string>{R"({"id":1,"doc":"d1","ok":true,"value":["x"]})",
                                                    R"({"id":3,"doc":"d1","ok":true,"value":["z"]})"}));

  window->Eval(EventLine("tray", {{"hidden", true}}));
  EXPECT_EQ(seen.evaluated, (std::vector<std::string>{R"(window.__tavrin_event("tray",{"hidden":true}))"}));
}

// A hidden or minimised window's view stops rendering; a moved window tells the engine, whose drop-down
// lists would open at the old place otherwise.
TEST_F(HostTest, TheEngineHearsWhenTheWindowHidesShowsMinimisesAndMoves) {
  seen.visible.clear();
  ::ShowWindow(hwnd(), SW_SHOWNORMAL);
  ASSERT_FALSE(seen.visible.empty());
  EXPECT_TRUE(seen.visible.back());
  ::ShowWindow(hwnd(), SW_MINIMIZE);
  EXPECT_FALSE(seen.visible.back());
  ::ShowWindow(hwnd(), SW_RESTORE);
  EXPECT_TRUE(seen.visible.back());
  ::ShowWindow(hwnd(), SW_HIDE);
  EXPECT_FALSE(seen.visible.back());

  const int before = seen.moved;
  ::SetWindowPos(hwnd(), nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_GT(seen.moved, before);
}

// What the engine reports from inside its handlers runs afterwards, on the window thread's loop; the
// browser's end makes the engine anew and loads the page again.
TEST_F(HostTest, TheBrowsersEndMakesTheEngineAnewAndLoadsThePageAgain) {
  window->Navigate(kPrefix + "index.html");
  bool ranLater = false;
  seen.events.later([&] {
    ranLater = true;
    seen.events.browserExited();
    window->Terminate();
  });
  EXPECT_FALSE(ranLater);
  window->Run();
  EXPECT_TRUE(ranLater);
  EXPECT_EQ(seen.restarts, 1);
  EXPECT_EQ(seen.navigated, (std::vector<std::string>(2, kPrefix + "index.html")));
}

// The map's frame went full screen: the window covers its monitor without a frame, then goes back.
TEST_F(HostTest, AFullScreenElementTakesTheWholeScreenAndGivesItBack) {
  tray::Front(hwnd());
  RECT before{};
  ::GetWindowRect(hwnd(), &before);
  seen.events.fullScreen(true);
  MONITORINFO monitor{sizeof monitor};
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONEAREST), &monitor));
  RECT full{};
  ::GetWindowRect(hwnd(), &full);
  EXPECT_TRUE(::EqualRect(&full, &monitor.rcMonitor));
  EXPECT_EQ(::GetWindowLongPtrW(hwnd(), GWL_STYLE) & WS_CAPTION, 0);
  seen.events.fullScreen(true);  // told twice: still the same place to go back to
  seen.events.fullScreen(false);
  RECT after{};
  ::GetWindowRect(hwnd(), &after);
  EXPECT_TRUE(::EqualRect(&after, &before));
  EXPECT_EQ(::GetWindowLongPtrW(hwnd(), GWL_STYLE) & WS_CAPTION, WS_CAPTION);
}

TEST_F(HostTest, TheFocusGoesIntoTheEngine) {
  tray::Front(hwnd());
  ::SetFocus(hwnd());
  ::SendMessageW(hwnd(), WM_SETFOCUS, 0, 0);
  EXPECT_GE(seen.focused, 1);
}

}  // namespace
}  // namespace tavrin::webview
