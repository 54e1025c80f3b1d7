#pragma once
// Reading a ZIP archive entry by entry with libzip: the central directory is read on open, each entry's
// content is streamed, and nothing is held in memory whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct zip;

namespace tavrin::install {

class ZipArchive {
 public:
  static core::Result<ZipArchive> Open(const std::filesystem::path& file);
  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&&) = delete;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  std::int64_t Count() const { return count_; }
  // The stored name of an entry (folders end with "/").
  std::string Name(std::int64_t index) const;
  // Opens the entry, calls `opened` (when given) once it is open, then streams its content to `sink` in
  // chunks; an error from either callback stops and is returned.
  core::Result<void> Read(std::int64_t index, const std::function<core::Result<void>(std::string_view)>& sink,
                          const std::function<core::Result<void>()>& opened = {});

 private:
  ZipArchive(struct zip* za, std::string path, std::int64_t count) : za_(za), path_(std::move(path)), count_(count) {}
  struct zip* za_;
  std::string path_;
  std::int64_t count_;
};

}  // namespace tavrin::install
