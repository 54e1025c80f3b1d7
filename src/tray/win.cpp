// The notification-area icon on Windows: Shell_NotifyIconW with the program's icon (version 4 of the
// icon's behaviour), its callback message handled by a procedure put in front of the main window's own, a
// one-item popup menu, the balloon, and the icon added again when Explorer starts anew.

#include <windows.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cwchar>

#include "core/windows.hpp"
#include "tray/tray.hpp"
#include "tray/win_shell.hpp"

namespace tavrin::tray {

namespace {

UINT trackPopup(HMENU menu, HWND owner, POINT at) {
  // The menu closes when the player clicks elsewhere only while its owner is in the foreground.
  ::SetForegroundWindow(owner);
  const UINT command = static_cast<UINT>(
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr));
  ::PostMessageW(owner, WM_NULL, 0, 0);
  return command;
}

BOOL shellNotify(DWORD message, NOTIFYICONDATAW* data) { return ::Shell_NotifyIconW(message, data); }

ShellCalls shell = SystemShellCalls();

constexpr wchar_t kTrayProperty[] = L"TavrinPlusTray";

// Copies text into a fixed field of the icon's record: what fits with the terminating zero, never half
// of a surrogate pair; a text that holds a zero character copies nothing.
template <size_t N>
void copyUTF16(wchar_t (&field)[N], const std::string& text) {
  const std::wstring wide = core::WideFromUtf8(text);
  field[0] = L'\0';
  if (wide.find(L'\0') != std::wstring::npos) return;
  size_t n = std::min(wide.size(), N - 1);
  if (n < wide.size() && n > 0 && IS_HIGH_SURROGATE(wide[n - 1])) --n;
  std::wmemcpy(field, wide.data(), n);
  field[n] = L'\0';
}

HICON programIcon() {
  HICON icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  return icon ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace

ShellCalls SystemShellCalls() { return {.notify = shellNotify, .popup = trackPopup}; }

void SetShellCalls(const ShellCalls& calls) { shell = calls; }

struct Tray::Parts {
  Tray* tray = nullptr;
  HWND window = nullptr;
  WNDPROC oldProc = nullptr;
  HMENU menu = nullptr;
  NOTIFYICONDATAW icon{};
  UINT taskbarCreated = 0;

  void add() {
    shell.notify(NIM_ADD, &icon);
    icon.uVersion = NOTIFYICON_VERSION_4;
    shell.notify(NIM_SETVERSION, &icon);
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kTrayMessage) {
      // Version 4: the event is the low word, and the anchor of a menu is in wparam. A right click ends in
      // WM_CONTEXTMENU (after WM_RBUTTONUP), so the menu opens on that alone, at the anchor: the icon when
      // the menu was asked for from the keyboard, the click otherwise. A left click shows the window.
      switch (LOWORD(lparam)) {
        case WM_CONTEXTMENU: {
          const POINT at{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
          if (menu && shell.popup(menu, window, at) == kQuitCommand && tray->h_.Quit) tray->h_.Quit();
          break;
        }
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case NIN_SELECT:
        case NIN_KEYSELECT:
          tray->Show();
          break;
        default:
          break;
      }
      return 0;
    }
    if (taskbarCreated && message == taskbarCreated) add();  // Explorer started again: its icons are gone
    return ::CallWindowProcW(oldProc, window, message, wparam, lparam);
  }
};

namespace {

LRESULT CALLBACK trayProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* parts = static_cast<Tray::Parts*>(::GetPropW(window, kTrayProperty));
  if (!parts) return ::DefWindowProcW(window, message, wparam, lparam);
  return parts->handle(message, wparam, lparam);
}

}  // namespace

Tray::~Tray() { Remove(); }

std::unique_ptr<Tray> Tray::Attach(void* window, const std::string& tooltip, const Icon& /*icon*/, Labels labels,
                                   Handlers handlers) {
  std::unique_ptr<Tray> t(new Tray());
  t->window_ = window;
  t->labels_ = std::move(labels);
  t->h_ = std::move(handlers);
  t->windowThread_ = std::this_thread::get_id();
  t->parts_ = std::make_unique<Parts>();
  t->host_ = true;  // the notification area is part of every Windows desktop
  Parts& p = *t->parts_;
  p.tray = t.get();
  p.window = static_cast<HWND>(window);

  NOTIFYICONDATAW& nid = p.icon;
  nid.cbSize = sizeof nid;
  nid.hWnd = p.window;
  nid.uID = 1;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = kTrayMessage;
  nid.hIcon = programIcon();
  copyUTF16(nid.szTip, tooltip);
  // Failures leave the program without an icon rather than stopping it.
  p.add();

  p.menu = ::CreatePopupMenu();
  if (p.menu) ::AppendMenuW(p.menu, MF_STRING, kQuitCommand, core::WideFromUtf8(t->labels_.Quit).c_str());

  p.taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
  ::SetPropW(p.window, kTrayProperty, &p);
  p.oldProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(p.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&trayProc)));
  return t;
}

void Tray::hideWindow() { ::ShowWindow(static_cast<HWND>(window_), SW_HIDE); }

void Tray::minimiseWindow() { ::ShowWindow(static_cast<HWND>(window_), SW_SHOWMINNOACTIVE); }

void Tray::balloon() {
  if (!parts_) return;
  NOTIFYICONDATAW info = parts_->icon;
  info.uFlags = NIF_INFO;
  copyUTF16(info.szInfo, labels_.HiddenText);
  copyUTF16(info.szInfoTitle, labels_.Hidden);
  info.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
  shell.notify(NIM_MODIFY, &info);
}

void Tray::removeHere() {
  if (!parts_) return;
  Parts& p = *parts_;
  shell.notify(NIM_DELETE, &p.icon);
  if (p.menu) ::DestroyMenu(p.menu);
  // The window may outlive the tray: its own procedure takes over again.
  if (reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(p.window, GWLP_WNDPROC)) == &trayProc)
    ::SetWindowLongPtrW(p.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(p.oldProc));
  ::RemovePropW(p.window, kTrayProperty);
  parts_.reset();
}

void Front(void* window) {
  HWND w = static_cast<HWND>(window);
  ::ShowWindow(w, SW_SHOW);
  if (::IsIconic(w)) ::ShowWindow(w, SW_RESTORE);
  if (::SetForegroundWindow(w)) return;
  // Windows lets only the foreground's thread move the foreground: join its input for a moment.
  HWND foreground = ::GetForegroundWindow();
  const DWORD theirs = foreground ? ::GetWindowThreadProcessId(foreground, nullptr) : 0;
  const DWORD ours = ::GetCurrentThreadId();
  if (!theirs || theirs == ours) return;
  ::AttachThreadInput(ours, theirs, TRUE);
  ::BringWindowToTop(w);
  ::SetForegroundWindow(w);
  ::AttachThreadInput(ours, theirs, FALSE);
}

void DarkTitleBar(void* window) {
  // DWMWA_USE_IMMERSIVE_DARK_MODE; older systems refuse it and keep a light bar.
  constexpr DWORD kImmersiveDarkMode = 20;
  if (!window) return;
  HMODULE dwm = ::LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!dwm) return;
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  if (auto set = reinterpret_cast<SetAttribute>(reinterpret_cast<void*>(::GetProcAddress(dwm, "DwmSetWindowAttribute")))) {
    const BOOL on = TRUE;
    set(static_cast<HWND>(window), kImmersiveDarkMode, &on, sizeof on);
  }
  ::FreeLibrary(dwm);
}

}  // namespace tavrin::tray
