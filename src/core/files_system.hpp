#pragma once
// What core's file writing needs from the system, implemented once per system (files_posix.cpp,
// files_windows.cpp); files.cpp builds the two-step writes on it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrin::core::detail {

// Creates or truncates the file and writes the bytes, flushed to the disk when `flush` is set.
Result<void> writeWhole(const std::filesystem::path& file, std::string_view bytes, std::filesystem::perms perms, bool flush);
// The path as the file system tells names apart: as it is where names differing in letter case are
// different files; upper-cased where they are one file (Windows).
std::filesystem::path::string_type nameKey(const std::filesystem::path& path);
// Renames `from` over `to`, replacing an existing `to` (a read-only one too).
Result<void> renameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// What a path names, links not followed. A link is a symbolic link, and on Windows any reparse point
// (symbolic links, junctions, mount points, and the placeholders of sync clients): a folder that is one
// is never entered, so that nothing it leads to can be touched.
enum class EntryType { Missing, File, Folder, Link };
Result<EntryType> entryType(const std::filesystem::path& path);
// Removes a file, a link (never what it points to) or an empty folder, a read-only one too.
Result<void> removeEntry(const std::filesystem::path& path, EntryType type);

// Tests only: a failure that removing, renaming or flushing a file answers instead of the system, chosen
// by the operation and the path acted on (a rename's source, a staged file's temporary name); none lets
// the system answer. An empty function ends the injection.
enum class FileOp { Remove, Rename, Flush };
using FileFault = std::function<std::optional<Error>(FileOp op, const std::filesystem::path& path)>;
void InjectFileFault(FileFault fault);
// Flushes the names a folder holds (files created, renamed or removed in it) to the disk.
Result<void> flushFolder(const std::filesystem::path& dir);
// Flushes the bytes of these files, and then the names of their folders, to the disk, in as few waits
// for the disk as the system allows.
Result<void> flushFiles(const std::vector<std::filesystem::path>& files);
Result<void> flushNames(const std::vector<std::filesystem::path>& files);

}  // namespace tavrin::core::detail
