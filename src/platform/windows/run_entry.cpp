// Start at log-on: a value of the current user's Run key.

#include <windows.h>

#include "core/windows.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

namespace {

// RegCreateKeyExW takes this path relative to HKEY_CURRENT_USER, so the hive is not part of it.
constexpr wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Opens the Run key for writing values, creating it when it does not exist.
core::Result<HKEY> openRunKey() {
  HKEY key = nullptr;
  // The right to set values is enough for both callers, as it also covers deleting them. The
  // caller owns the returned handle and has to close it.
  LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return core::Fail(core::WindowsError("open registry key", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", rc));
  return key;
}

}  // namespace

core::Result<void> SetRunEntry(const std::string& name, const std::string& commandLine) {
  auto key = openRunKey();
  if (!key) return core::Fail(key.error());
  std::wstring data = core::WideFromUtf8(commandLine);
  // The size is in bytes and includes the terminating null: a command line of 10 characters is
  // stored as 22 bytes. A value of the same name is replaced.
  LSTATUS rc = ::RegSetValueExW(*key, core::WideFromUtf8(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(*key);
  if (rc != ERROR_SUCCESS) return core::Fail(core::WindowsError("write registry value", name, rc));
  return {};
}

core::Result<void> DeleteRunEntry(const std::string& name) {
  auto key = openRunKey();
  if (!key) return core::Fail(key.error());
  LSTATUS rc = ::RegDeleteValueW(*key, core::WideFromUtf8(name).c_str());
  ::RegCloseKey(*key);
  // A value that is not there counts as deleted, so the call can be repeated, and it also succeeds
  // when openRunKey has only just created the key.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return core::Fail(core::WindowsError("delete registry value", name, rc));
  return {};
}

}  // namespace tavrin::platform
