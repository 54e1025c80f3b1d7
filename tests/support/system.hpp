#pragma once
// What tests expect differently by the nature of the system they run on.

#include <filesystem>

namespace tavrin::testing {

// Whether files carry POSIX permission bits (on Windows they do not: only a read-only attribute).
extern const bool kModeBits;
// Whether tests can make symbolic links (the Windows build's C++ library cannot).
extern const bool kSymlinks;

// Sets the modification time of a file or a folder (std::filesystem cannot set a folder's on Windows).
void SetWriteTime(const std::filesystem::path& path, std::filesystem::file_time_type time);

}  // namespace tavrin::testing
