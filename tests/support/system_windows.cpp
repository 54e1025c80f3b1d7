// The C runtime's copy of the environment and the system's are changed together (_wputenv_s), so the
// platform's GetEnvironmentVariableW sees what a test set.

#include <stdlib.h>
#include <windows.h>

#include <chrono>
#include <stdexcept>

#include "core/windows.hpp"
#include "support/env.hpp"
#include "support/system.hpp"

namespace tavrin::testing {

const bool kModeBits = false;
const bool kSymlinks = false;

std::optional<std::string> GetEnv(const std::string& name) {
  const wchar_t* value = ::_wgetenv(core::WideFromUtf8(name).c_str());
  return value ? std::optional<std::string>(core::Utf8FromWide(value)) : std::nullopt;
}

// An empty value cannot be stored here: setting one removes the variable, as the system does for
// empty values given to _wputenv_s.
// The time is moved by its distance from the present one, which spares converting between the clocks.
void SetWriteTime(const std::filesystem::path& path, std::filesystem::file_time_type time) {
  auto shift = std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
      time - std::filesystem::last_write_time(path));
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + core::Utf8FromWide(path.wstring()));
  FILETIME written{};
  ::GetFileTime(h, nullptr, nullptr, &written);
  ULARGE_INTEGER t{.LowPart = written.dwLowDateTime, .HighPart = written.dwHighDateTime};
  t.QuadPart += static_cast<unsigned long long>(shift.count());
  written = {.dwLowDateTime = t.LowPart, .dwHighDateTime = t.HighPart};
  bool ok = ::SetFileTime(h, nullptr, nullptr, &written);
  ::CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot set the time of " + core::Utf8FromWide(path.wstring()));
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  ::_wputenv_s(core::WideFromUtf8(name).c_str(), value ? core::WideFromUtf8(*value).c_str() : L"");
}

}  // namespace tavrin::testing
