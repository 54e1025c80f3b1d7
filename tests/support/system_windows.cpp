// The C runtime's copy of the environment and the system's are changed together (_wputenv_s), so the
// platform's GetEnvironmentVariableW sees what a test set.

#include <stdlib.h>
#include <windows.h>

#include <chrono>
#include <stdexcept>

#include "core/path.hpp"
#include "core/windows.hpp"
#include "platform/platform.hpp"
#include "support/env.hpp"
#include "support/system.hpp"
#include "support/wine.hpp"

namespace tavrin::testing {

std::string PathWith(const std::filesystem::path& dir) {
  const auto path = GetEnv("PATH");
  return core::Utf8FromPath(dir) + (path ? ";" + *path : "");
}

std::vector<std::pair<std::string, std::optional<std::string>>> UserFolderVars(const std::filesystem::path& root) {
  return {{"LOCALAPPDATA", core::Utf8FromPath(root / "data")}, {"USERPROFILE", core::Utf8FromPath(root / "home")}};
}

const bool kModeBits = false;
const bool kSymlinks = false;
const bool kCaseSensitiveNames = false;

std::optional<std::string> GetEnv(const std::string& name) {
  const wchar_t* value = ::_wgetenv(core::WideFromUtf8(name).c_str());
  return value ? std::optional<std::string>(core::Utf8FromWide(value)) : std::nullopt;
}

// Set in the system's own unit (100 ns since 1601), taken from the time's UTC value: the runtime reads
// write times back in whole seconds, so a time moved by its distance from a read one would carry the
// file's lost fraction of a second and could read back one second late.
void SetWriteTime(const std::filesystem::path& path, std::filesystem::file_time_type time) {
  using Ticks = std::chrono::duration<long long, std::ratio<1, 10000000>>;
  constexpr long long kFrom1601To1970 = 116444736000000000LL;
  auto utc = std::chrono::file_clock::to_sys(time);
  ULARGE_INTEGER t{};
  t.QuadPart = static_cast<unsigned long long>(
      std::chrono::floor<Ticks>(utc.time_since_epoch()).count() + kFrom1601To1970);
  FILETIME written{.dwLowDateTime = t.LowPart, .dwHighDateTime = t.HighPart};
  HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + core::Utf8FromWide(path.wstring()));
  bool ok = ::SetFileTime(h, nullptr, nullptr, &written);
  ::CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot set the time of " + core::Utf8FromWide(path.wstring()));
}

std::optional<std::string> RunEntryText(const std::string& name) {
  auto value = platform::ReadUserRegistryString("Software\\Microsoft\\Windows\\CurrentVersion\\Run", name);
  if (!value) return std::nullopt;
  return *value;
}

namespace {

// The classes whose "open" verb the stand-in takes: folders (Wine opens every folder as "Folder", by DDE
// unless the verb has no "ddeexec"), and web links. Wine reads them from the machine's classes.
constexpr const wchar_t* kOpenClasses[] = {L"Folder", L"Directory", L"http", L"https"};

std::wstring openVerbKey(const wchar_t* cls) { return std::wstring(L"Software\\Classes\\") + cls + L"\\shell\\open"; }
std::wstring savedKey(const wchar_t* cls) { return std::wstring(L"Software\\TavrinTests\\SavedOpenVerb\\") + cls; }

// Copies the key tree `from` to `to` (replacing it); false when `from` does not exist.
bool copyTree(const std::wstring& from, const std::wstring& to) {
  HKEY source = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, from.c_str(), 0, KEY_READ, &source) != ERROR_SUCCESS) return false;
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, to.c_str());
  HKEY target = nullptr;
  bool copied = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target, nullptr) ==
                    ERROR_SUCCESS &&
                ::RegCopyTreeW(source, nullptr, target) == ERROR_SUCCESS;
  if (target) ::RegCloseKey(target);
  ::RegCloseKey(source);
  return copied;
}

}  // namespace

// Which classes had an "open" verb of their own, saved beside the classes to be put back.
struct OpenHandlerStandIn::Saved {
  std::vector<bool> had;
};

OpenHandlerStandIn::OpenHandlerStandIn(const std::filesystem::path& program, const std::filesystem::path& /*dir*/)
    : saved_(std::make_unique<Saved>()) {
  RequireWine("the open-handler stand-in");
  const std::wstring command = L"\"" + program.wstring() + L"\" \"%1\"";
  for (const wchar_t* cls : kOpenClasses) {
    saved_->had.push_back(copyTree(openVerbKey(cls), savedKey(cls)));
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, openVerbKey(cls).c_str());
    const std::wstring key = openVerbKey(cls) + L"\\command";
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, command.c_str(),
                      static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }
}

OpenHandlerStandIn::~OpenHandlerStandIn() {
  for (std::size_t i = 0; i < std::size(kOpenClasses); ++i) {
    const wchar_t* cls = kOpenClasses[i];
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, openVerbKey(cls).c_str());
    if (saved_->had[i]) copyTree(savedKey(cls), openVerbKey(cls));
  }
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\TavrinTests");
}

// An empty value cannot be stored here: setting one removes the variable, as the system does for
// empty values given to _wputenv_s.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  ::_wputenv_s(core::WideFromUtf8(name).c_str(), value ? core::WideFromUtf8(*value).c_str() : L"");
}

}  // namespace tavrin::testing
