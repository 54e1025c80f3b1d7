#pragma once
// Profile-relative paths from outside (archive entries, the state file): forward slashes, checked before
// they become native paths.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin::install {

// The lexical clean of a slash-separated path: repeated slashes merge, "." vanishes, ".." removes the
// segment before it; a relative path that climbs keeps its leading "..". "" cleans to ".".
std::string cleanPath(std::string_view path);

// The cleaned path when it stays inside the folder it is relative to; else "unsafe path in archive: %s".
// Backslashes count as separators and every absolute form is refused: a POSIX root, a network share
// ("//host", "\\host") and a drive letter. So are names that Windows reads otherwise, on every system:
// a segment holding ":", a reserved device name ("CON", "nul.txt", "COM1.dll"), a segment ending in a
// dot or a blank.
core::Result<std::string> safeRelative(std::string_view rel);

}  // namespace tavrin::install
