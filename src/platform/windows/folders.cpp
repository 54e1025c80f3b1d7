// Folders of the user and of the program.

#include <windows.h>
#include <shlobj.h>

#include "core/path.hpp"
#include "core/windows.hpp"
#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace tavrin::platform {

namespace windows_impl {

std::optional<std::string> envValue(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return core::Utf8FromWide(value);
    }
    value.resize(n);
  }
}

}  // namespace windows_impl

using windows_impl::envValue;

namespace {

// The system's folder for a known folder id; empty when the system has none.
fs::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  fs::path out;
  if (::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) out = path;
  ::CoTaskMemFree(path);
  return out;
}

// The path the program was started from, read once at load.
core::Result<fs::path> readExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return core::Fail(core::LastWindowsError("read", "the program's path"));
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

// Read on first use, which is at load at the latest (below), also when another file's initialisation
// asks first.
const core::Result<fs::path>& startExecutable() {
  static const core::Result<fs::path> exe = readExecutablePath();
  return exe;
}
[[maybe_unused]] const bool readAtLoad = startExecutable().has_value();

}  // namespace

fs::path LocalAppDataDir() {
  if (auto local = envValue(L"LOCALAPPDATA").value_or(""); !local.empty()) return core::PathFromUtf8(local);
  if (auto profile = envValue(L"USERPROFILE").value_or(""); !profile.empty())
    return core::PathFromUtf8(profile) / "AppData" / "Local";
  return knownFolder(FOLDERID_LocalAppData);
}

fs::path UserProfileDir() {
  if (auto profile = envValue(L"USERPROFILE").value_or(""); !profile.empty()) return core::PathFromUtf8(profile);
  return knownFolder(FOLDERID_Profile);
}

fs::path DesktopDir() {
  if (auto profile = envValue(L"USERPROFILE").value_or(""); !profile.empty()) return core::PathFromUtf8(profile) / "Desktop";
  return knownFolder(FOLDERID_Desktop);
}

std::string DisplayPath(const fs::path& path) { return core::Utf8FromPath(path); }

core::Result<fs::path> ExecutablePath() { return startExecutable(); }

core::Result<fs::path> ShortPathName(const fs::path& path) {
  constexpr DWORD size = 32768;
  std::wstring buf(size, L'\0');
  DWORD n = ::GetShortPathNameW(path.c_str(), buf.data(), size);
  if (n == 0 || n > size) return core::Fail(core::LastWindowsError("short name of", core::Utf8FromPath(path)));
  buf.resize(n);
  return fs::path(buf);
}

}  // namespace tavrin::platform
