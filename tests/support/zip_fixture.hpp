#pragma once
// ZIP archives built by the tests themselves with libzip: no binary fixtures in the repository.

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::testing {

struct ZipEntry {
  std::string name;         // stored as given; a name ending in "/" is a folder entry
  std::string data;
  bool symlink = false;     // marked as a Unix symbolic link whose target is `data`
};

// Writes the archive (Deflate at `level`, 1 to 9) to `file`, replacing it. Every entry carries the same
// fixed time, so the same entries always give the same bytes.
void WriteZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries, int level = 6);
// The archive's bytes.
std::string ZipBytes(const std::vector<ZipEntry>& entries, int level = 6);

}  // namespace tavrin::testing
