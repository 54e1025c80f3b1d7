// The Windows tray with the shell's calls recorded: the icon's record, the balloon at the first hide
// only, the clicks and the menu, the icon added again when Explorer restarts, and its removal.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "core/windows.hpp"
#include "tray/tray.hpp"
#include "tray/win_shell.hpp"

namespace tavrin::tray {
namespace {

struct Call {
  DWORD message;
  NOTIFYICONDATAW data;
};
std::vector<Call> calls;
UINT chosen = 0;  // what the next popup menu answers
int popups = 0;
POINT popupAt{};  // where the last popup menu opened

ShellCalls recorded() {
  return {
      .notify = [](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
        calls.push_back({message, *data});
        return TRUE;
      },
      .popup = [](HMENU menu, HWND, POINT at) -> UINT {
        ++popups;
        popupAt = at;
        EXPECT_EQ(::GetMenuItemCount(menu), 1);
        return chosen;
      },
  };
}

// A plain top-level window of the test's own stands in for the main window.
HWND makeWindow() {
  WNDCLASSW cls{};
  cls.lpfnWndProc = ::DefWindowProcW;
  cls.hInstance = ::GetModuleHandleW(nullptr);
  cls.lpszClassName = L"TavrinTrayTest";
  ::RegisterClassW(&cls);
  return ::CreateWindowExW(0, L"TavrinTrayTest", L"test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                           cls.hInstance, nullptr);
}

struct TrayTest : ::testing::Test {
  HWND window = makeWindow();
  std::vector<bool> hidden;
  int quits = 0;
  std::unique_ptr<Tray> tray;

  void SetUp() override {
    calls.clear();
    chosen = 0;
    popups = 0;
    SetShellCalls(recorded());
    tray = Tray::Attach(window, "Tavrin Plus", {}, LabelsFor("en"),
                        {.Quit = [this] { ++quits; }, .OnHidden = [this](bool h) { hidden.push_back(h); }});
  }
  void TearDown() override {
    tray.reset();
    ::DestroyWindow(window);
    SetShellCalls(SystemShellCalls());
  }
  // The icon's callback message as version 4 sends it: the anchor's screen point in wparam.
  LRESULT icon(WORD event, POINT anchor = {}) {
    return ::SendMessageW(window, kTrayMessage, MAKEWPARAM(anchor.x, anchor.y), MAKELPARAM(event, 1));
  }
  std::vector<DWORD> messages() const {
    std::vector<DWORD> m;
    for (const auto& c : calls) m.push_back(c.message);
    return m;
  }
};

TEST_F(TrayTest, AddsTheIconWithItsRecordThenAsksForVersionFour) {
  ASSERT_EQ(messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
  const NOTIFYICONDATAW& add = calls[0].data;
  EXPECT_EQ(add.cbSize, sizeof(NOTIFYICONDATAW));
  EXPECT_EQ(add.hWnd, window);
  EXPECT_EQ(add.uID, 1u);
  EXPECT_EQ(add.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP));
  EXPECT_EQ(add.uCallbackMessage, static_cast<UINT>(WM_APP + 1));
  EXPECT_NE(add.hIcon, nullptr);
  EXPECT_EQ(std::wstring(add.szTip), L"Tavrin Plus");
  EXPECT_EQ(calls[1].data.uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));
}

TEST_F(TrayTest, TheFirstHideAloneShowsTheBalloon) {
  ::ShowWindow(window, SW_SHOW);
  calls.clear();
  tray->Hide();
  EXPECT_FALSE(::IsWindowVisible(window));
  EXPECT_TRUE(tray->Hidden());
  ASSERT_EQ(messages(), (std::vector<DWORD>{NIM_MODIFY}));
  const NOTIFYICONDATAW& info = calls[0].data;
  EXPECT_EQ(info.uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_EQ(core::Utf8FromWide(info.szInfoTitle), "Tavrin Plus keeps running");
  EXPECT_EQ(core::Utf8FromWide(info.szInfo), LabelsFor("en").HiddenText);
  EXPECT_EQ(info.dwInfoFlags, static_cast<DWORD>(NIIF_INFO | NIIF_RESPECT_QUIET_TIME));

  tray->Show();
  tray->Hide();
  EXPECT_EQ(messages(), (std::vector<DWORD>{NIM_MODIFY}));
  EXPECT_EQ(hidden, (std::vector<bool>{true, false, true}));
}

TEST_F(TrayTest, ClicksShowTheWindowAndTheMenuQuits) {
  tray->Hide();
  for (WORD event : {WORD(WM_LBUTTONUP), WORD(WM_LBUTTONDBLCLK), WORD(NIN_SELECT), WORD(NIN_KEYSELECT)}) {
    ::ShowWindow(window, SW_HIDE);
    EXPECT_EQ(icon(event), 0);
    EXPECT_TRUE(::IsWindowVisible(window)) << event;
    EXPECT_FALSE(tray->Hidden());
  }
  // A right click reaches the tray as WM_RBUTTONUP and then WM_CONTEXTMENU: one menu.
  icon(WM_RBUTTONUP);
  icon(WM_CONTEXTMENU);
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(quits, 0);  // dismissed
  // The menu opens at the anchor the icon gives (the icon itself when asked for from the keyboard), not
  // wherever the cursor happens to be.
  chosen = kQuitCommand;
  icon(WM_CONTEXTMENU, {1843, 1052});
  EXPECT_EQ(popupAt.x, 1843);
  EXPECT_EQ(popupAt.y, 1052);
  EXPECT_EQ(quits, 1);
  icon(WM_MOUSEMOVE);
  EXPECT_EQ(popups, 2);
}

TEST_F(TrayTest, TheIconComesBackWhenExplorerStartsAgainAndGoesAtRemove) {
  calls.clear();
  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_EQ(messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
  calls.clear();
  tray->Remove();
  ASSERT_EQ(messages(), (std::vector<DWORD>{NIM_DELETE}));
  EXPECT_EQ(calls[0].data.uID, 1u);
  // The window's own procedure takes its messages again.
  icon(WM_CONTEXTMENU);
  EXPECT_EQ(popups, 0);
  tray->Remove();
  EXPECT_EQ(messages(), (std::vector<DWORD>{NIM_DELETE}));
}

TEST(TrayTip, IsCutTo127UnitsWithoutSplittingAPair) {
  struct Case {
    const char* what;
    std::string tooltip;
    std::wstring expected;
  };
  const std::string emoji = "\xF0\x9F\x90\xBA";  // one character, two UTF-16 units
  const Case cases[] = {
      {"short", "Tavrin Plus · стенд", L"Tavrin Plus \u00B7 \u0441\u0442\u0435\u043D\u0434"},
      {"exactly 127", std::string(127, 'a'), std::wstring(127, L'a')},
      {"longer", std::string(200, 'b'), std::wstring(127, L'b')},
      {"a pair across the end", std::string(126, 'c') + emoji, std::wstring(126, L'c')},
      {"a zero inside", std::string("a\0b", 3), L""},
  };
  HWND window = makeWindow();
  for (const auto& c : cases) {
    calls.clear();
    SetShellCalls(recorded());
    auto t = Tray::Attach(window, c.tooltip, {}, LabelsFor("ru"), {});
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::wstring(calls[0].data.szTip), c.expected) << c.what;
  }
  ::DestroyWindow(window);
  SetShellCalls(SystemShellCalls());
}

}  // namespace
}  // namespace tavrin::tray
