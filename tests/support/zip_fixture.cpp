#include "support/zip_fixture.hpp"

#include <zip.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/path.hpp"

namespace tavrin::testing {

namespace fs = std::filesystem;

// The file type of a symbolic link in the Unix mode that ZIP's external attributes carry.
constexpr zip_uint32_t kUnixSymlink = 0120000;
// Every entry's modification time, so that the same entries always give the same bytes (and checksum).
constexpr time_t kEntryTime = 1700000000;

void WriteZip(const fs::path& file, const std::vector<ZipEntry>& entries, int level) {
  int code = 0;
  zip_t* za = zip_open(core::Utf8FromPath(file).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) throw std::runtime_error("zip_open failed for " + core::Utf8FromPath(file));
  auto fail = [&](const std::string& what) {
    std::string why = what + ": " + zip_strerror(za);
    zip_discard(za);
    throw std::runtime_error(why);
  };
  for (const auto& e : entries) {
    if (e.name.ends_with('/')) {
      zip_int64_t index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0 || zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), kEntryTime, 0) < 0) fail("zip_dir_add " + e.name);
      continue;
    }
    // The data outlives zip_close: the entries are the caller's.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    if (!src) fail("zip_source_buffer " + e.name);
    zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(src);
      fail("zip_file_add " + e.name);
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level)) < 0) fail("compression");
    if (zip_file_set_mtime(za, i, kEntryTime, 0) < 0) fail("mtime " + e.name);
    if (e.symlink &&
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, (kUnixSymlink | 0777) << 16) < 0)
      fail("external attributes");
  }
  if (zip_close(za) < 0) fail("zip_close " + core::Utf8FromPath(file));
}

std::string ZipBytes(const std::vector<ZipEntry>& entries, int level) {
  std::random_device random;
  std::ostringstream name;
  name << "tavrin-zip-" << std::hex << random() << random();
  fs::path file = fs::temp_directory_path() / name.str();
  WriteZip(file, entries, level);
  std::ostringstream out;
  {
    std::ifstream in(file, std::ios::binary);
    out << in.rdbuf();
  }  // closed before the removal: Windows removes no file that is open
  fs::remove(file);
  return out.str();
}

}  // namespace tavrin::testing
