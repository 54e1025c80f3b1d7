// The current user's registry. Errors of kind NotFound mean that the key itself cannot be opened; a
// key without the value gives an error of another kind.

#include <windows.h>

#include "core/windows.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

core::Result<std::string> ReadUserRegistryString(const std::string& keyPath, const std::string& valueName) {
  HKEY key = nullptr;
  LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, core::WideFromUtf8(keyPath).c_str(), 0, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) {
    auto err = core::WindowsError("open registry key", "HKCU\\" + keyPath, rc);
    return core::Fail(core::Error(err.Message(), core::ErrorKind::NotFound));
  }
  const std::wstring value = core::WideFromUtf8(valueName);
  std::wstring data;
  for (;;) {
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    rc = ::RegGetValueW(key, nullptr, value.c_str(), RRF_RT_REG_SZ, nullptr, data.empty() ? nullptr : data.data(), &bytes);
    if (rc == ERROR_SUCCESS && !data.empty()) {
      data.resize(bytes / sizeof(wchar_t));
      while (!data.empty() && data.back() == L'\0') data.pop_back();
      break;
    }
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) break;
    data.resize(bytes / sizeof(wchar_t) + 1);  // the value may grow between the two calls
  }
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    // A missing value is not a missing key.
    auto err = core::WindowsError("read registry value", fmt::format("HKCU\\{} {}", keyPath, valueName), rc);
    return core::Fail(core::Error(err.Message()));
  }
  return core::Utf8FromWide(data);
}

}  // namespace tavrin::platform
