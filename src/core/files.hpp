#pragma once
// Reading and writing whole files. WriteFile writes in place; WriteFileAtomic writes a temporary file
// beside the target and renames it over the target, so a reader never sees a half-written file.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin::core {

Result<std::string> ReadFile(const std::filesystem::path& file);

// Creates or truncates the file and writes the bytes; the file gets the given permissions.
Result<void> WriteFile(const std::filesystem::path& file, std::string_view bytes,
                       std::filesystem::perms perms = std::filesystem::perms(0644));

// Writes "<file>.tmp-<random>" beside the target, flushes it and renames it into place.
Result<void> WriteFileAtomic(const std::filesystem::path& file, std::string_view bytes,
                             std::filesystem::perms perms = std::filesystem::perms(0644));

// Creates the folder with all missing parents (0755).
Result<void> MakeDirs(const std::filesystem::path& dir);

}  // namespace tavrin::core
