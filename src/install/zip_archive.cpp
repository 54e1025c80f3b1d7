/*
 * Wraps a libzip handle opened for reading only. Open hands out an object that alone owns the
 * handle, Name and Read address its entries by index, and the destructor releases it. Failures to
 * open or read come back as errors naming the archive's path.
 */
#include "install/zip_archive.hpp"

#include <zip.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/path.hpp"

namespace tavrin::install {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

std::string zipError(zip_t* za) { return zip_strerror(za); }

}  // namespace

core::Result<ZipArchive> ZipArchive::Open(const std::filesystem::path& file) {
  int code = 0;
  zip_t* za = zip_open(core::Utf8FromPath(file).c_str(), ZIP_RDONLY, &code);  // libzip takes UTF-8 names
  if (!za) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    // The text is copied before zip_error_fini, which may free it.
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    auto kind = code == ZIP_ER_NOENT ? core::ErrorKind::NotFound : core::ErrorKind::Other;
    return core::Fail(core::Error(fmt::format("zip: open {}: {}", core::Utf8FromPath(file), why), kind));
  }
  return ZipArchive(za, core::Utf8FromPath(file), zip_get_num_entries(za, 0));
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : za_(other.za_), path_(std::move(other.path_)), count_(other.count_) {
  // Without this, both destructors would discard the same handle.
  other.za_ = nullptr;
}

ZipArchive::~ZipArchive() {
  if (za_) zip_discard(za_);
}

std::string ZipArchive::Name(std::int64_t index) const {
  const char* name = zip_get_name(za_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
  return name ? name : "";
}

core::Result<void> ZipArchive::Read(std::int64_t index, const std::function<core::Result<void>(std::string_view)>& sink,
                                    const std::function<core::Result<void>()>& opened) {
  // The entry is closed on every return below, callback errors included.
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(za_, static_cast<zip_uint64_t>(index), 0),
                                                       &zip_fclose);
  if (!f) return core::Failf("zip: {}: open {}: {}", path_, Name(index), zipError(za_));
  if (opened) {
    // Runs before the first read, so an empty entry still reaches it though sink is never called.
    if (auto r = opened(); !r) return r;
  }
  std::vector<char> buf(kChunk);
  for (;;) {
    zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    if (n < 0) return core::Failf("zip: {}: read {}: {}", path_, Name(index), zip_file_strerror(f.get()));
    if (n == 0) return {};
    // The view is valid only during the call, as the next read overwrites buf. A later read can
    // still fail after sink has taken earlier chunks.
    if (auto r = sink(std::string_view(buf.data(), static_cast<std::size_t>(n))); !r) return r;
  }
}

}  // namespace tavrin::install
