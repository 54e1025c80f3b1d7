#pragma once
// What core's file writing needs from the system, implemented once per system (files_posix.cpp,
// files_windows.cpp); files.cpp builds the two-step writes on it.

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrin::core::detail {

// Creates or truncates the file and writes the bytes, flushed to the disk when `flush` is set.
Result<void> writeWhole(const std::filesystem::path& file, std::string_view bytes, std::filesystem::perms perms, bool flush);
// Renames `from` over `to`, replacing an existing `to`.
Result<void> renameOver(const std::filesystem::path& from, const std::filesystem::path& to);
// Flushes the names a folder holds (files created, renamed or removed in it) to the disk.
Result<void> flushFolder(const std::filesystem::path& dir);
// Flushes the bytes of these files, and then the names of their folders, to the disk, in as few waits
// for the disk as the system allows.
Result<void> flushFiles(const std::vector<std::filesystem::path>& files);
Result<void> flushNames(const std::vector<std::filesystem::path>& files);

}  // namespace tavrin::core::detail
