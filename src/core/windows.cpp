/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into Error values. Each
 * conversion calls the system twice, first for the length, then to fill a string of that size. The
 * error builder passes the system's UTF-16 message through the same conversion.
 */
#include "core/windows.hpp"

#include <windows.h>

#include <climits>

namespace tavrin::core {

std::wstring WideFromUtf8(std::string_view text) {
  // The system call takes an int length and rejects zero, so empty or longer text gives an empty
  // string.
  if (text.empty() || text.size() > INT_MAX) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

Error WindowsError(std::string_view op, std::string_view path, unsigned long code) {
  wchar_t* buf = nullptr;
  // The system allocates the message and stores its address through the cast pointer; LocalFree
  // must release it after the copy.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string reason = n > 0 ? Utf8FromWide(std::wstring_view(buf, n)) : fmt::format("Windows error {}", code);
  if (buf) ::LocalFree(buf);
  // Trims the message's ending so it can close a line: "Access is denied.\r\n" becomes "Access is
  // denied".
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  auto kind = ErrorKind::Other;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = ErrorKind::NotFound;
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) kind = ErrorKind::Locked;
  std::string text = path.empty() ? fmt::format("{}: {}", op, reason) : fmt::format("{} {}: {}", op, path, reason);
  return Error(std::move(text), kind);
}

// Call this right after the failure, since later system calls can overwrite the code.
Error LastWindowsError(std::string_view op, std::string_view path) { return WindowsError(op, path, ::GetLastError()); }

}  // namespace tavrin::core
