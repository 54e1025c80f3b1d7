#pragma once
// The Windows tests' stand-ins that change what a PC keeps for its user or for the whole machine
// (Steam's registry key, the shell's open commands) run only under Wine, in the test run's own prefix:
// on a real PC they would destroy the real values. Wine is known by its ntdll's wine_get_version.
// Included only by Windows files.

#include <windows.h>

#include <stdexcept>
#include <string>

namespace tavrin::testing {

inline bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Throws unless under Wine; `what` names the stand-in in the message.
inline void RequireWine(const std::string& what) {
  if (!UnderWine()) throw std::runtime_error(what + " changes this PC's registry: it runs only under Wine");
}

}  // namespace tavrin::testing
