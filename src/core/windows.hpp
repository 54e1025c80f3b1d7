#pragma once
// Pieces of the Windows build shared by core's Windows files and the platform's Windows implementation:
// UTF-16 text for the wide Windows functions, and errors from Windows error codes. Included only by
// Windows files.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin::core {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// "<op> <path>: <the system's text for the code>", of kind NotFound when a file or folder is missing,
// Locked for access denied and sharing or lock violations.
Error WindowsError(std::string_view op, std::string_view path, unsigned long code);
// The same for the calling thread's last error (GetLastError).
Error LastWindowsError(std::string_view op, std::string_view path);

}  // namespace tavrin::core
