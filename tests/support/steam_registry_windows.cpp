// Steam for Windows keeps its values in the registry key HKCU\Software\Valve\Steam.

#include <windows.h>

#include <stdexcept>

#include "core/path.hpp"
#include "core/windows.hpp"
#include "support/steam_sandbox.hpp"
#include "support/wine.hpp"

namespace tavrin::testing {

namespace {

// The key lies below the current user's hive, and both Write and Remove delete it as a whole tree,
// subkeys included.
constexpr wchar_t kSteamKey[] = L"Software\\Valve\\Steam";

}  // namespace

std::vector<std::pair<std::string, std::string>> SteamRegistry::Installed(const std::filesystem::path& steamDir,
                                                                          const std::filesystem::path& steamExe) {
  return {{"SteamPath", core::Utf8FromPath(steamDir)}, {"SteamExe", core::Utf8FromPath(steamExe)}};
}

steam::GameBuild DefaultBuild() { return steam::GameBuild::Windows; }
steam::GameBuild ProxyBuild() { return steam::GameBuild::Windows; }

// RequireWine throws before the key is touched, so it has to stay the first statement both here
// and in Write.
void SteamRegistry::Remove() const {
  RequireWine("Steam's registry stand-in");
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kSteamKey);
}

// The old key goes first, so names from an earlier call that `values` lacks do not survive. An
// empty list leaves an empty key, whereas Remove leaves none.
void SteamRegistry::Write(const std::vector<std::pair<std::string, std::string>>& values) const {
  RequireWine("Steam's registry stand-in");
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kSteamKey);
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSteamKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot create HKCU\\Software\\Valve\\Steam");
  for (const auto& [name, value] : values) {
    // The size of a REG_SZ value is in bytes and includes the closing null: with two-byte wchar_t,
    // "abc" takes (3 + 1) * 2 = 8. The named string keeps the buffer alive through the call.
    const std::wstring data = core::WideFromUtf8(value);
    ::RegSetValueExW(key, core::WideFromUtf8(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  ::RegCloseKey(key);
}

}  // namespace tavrin::testing
