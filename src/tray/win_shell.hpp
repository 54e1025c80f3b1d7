#pragma once
// The Windows tray's calls into the shell, replaceable so that tests can watch them. Internal to the tray
// module and its tests.

#include <windows.h>
#include <shellapi.h>

namespace tavrin::tray {

struct ShellCalls {
  // Shell_NotifyIconW.
  BOOL (*notify)(DWORD message, NOTIFYICONDATAW* data);
  // Shows the popup menu for `owner` at the point `at` (screen coordinates) and gives the chosen command
  // (0 when none).
  UINT (*popup)(HMENU menu, HWND owner, POINT at);
};

// The calls the tray makes from now on (the shell's own unless replaced).
void SetShellCalls(const ShellCalls& calls);
ShellCalls SystemShellCalls();

// The tray's callback message and its menu's command.
inline constexpr UINT kTrayMessage = WM_APP + 1;
inline constexpr UINT kQuitCommand = 1;

}  // namespace tavrin::tray
