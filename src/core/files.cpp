// The two-step writes, on the system pieces of files_system.hpp.

#include "core/files.hpp"

#include <algorithm>

#include "core/files_system.hpp"
#include "core/path.hpp"

namespace tavrin::core {

namespace fs = std::filesystem;

Result<void> WriteFile(const fs::path& file, std::string_view bytes, fs::perms perms) {
  return detail::writeWhole(file, bytes, perms, false);
}

fs::path TempBeside(const fs::path& file) {
  fs::path tmp = file;
  tmp += ".tavrin-tmp";
  return tmp;
}

Result<void> WriteFileAtomic(const fs::path& file, std::string_view bytes, fs::perms perms) {
  const fs::path tmp = TempBeside(file);
  auto written = detail::writeWhole(tmp, bytes, perms, true);
  if (written) written = ReplaceFile(tmp, file);
  if (!written) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  }
  return written;
}

Result<void> ReplaceFile(const fs::path& from, const fs::path& to) {
  if (auto renamed = detail::renameOver(from, to); !renamed) return renamed;
  return detail::flushFolder(to.parent_path());
}

Result<void> MakeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(SystemError("mkdir", Utf8FromPath(dir), ec));
  return {};
}

StagedFiles::~StagedFiles() {
  for (const auto& target : targets_) {
    std::error_code ignored;
    fs::remove(TempBeside(target), ignored);
  }
}

Result<FileWriter> StagedFiles::Stage(const fs::path& target, fs::perms perms) {
  if (std::find(targets_.begin(), targets_.end(), target) == targets_.end()) targets_.push_back(target);
  return FileWriter::Open(TempBeside(target), FileWriter::Mode::Truncate, perms);
}

Result<void> StagedFiles::Commit() {
  if (targets_.empty()) return {};
  // Every file's bytes reach the disk before any name changes, and the names after the last rename.
  std::vector<fs::path> temps;
  temps.reserve(targets_.size());
  for (const auto& target : targets_) temps.push_back(TempBeside(target));
  if (auto flushed = detail::flushFiles(temps); !flushed) return flushed;
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (auto renamed = detail::renameOver(temps[i], targets_[i]); !renamed) {
      targets_.erase(targets_.begin(), targets_.begin() + static_cast<std::ptrdiff_t>(i));
      return renamed;
    }
  }
  std::vector<fs::path> done = std::move(targets_);
  targets_.clear();
  return detail::flushNames(done);
}

}  // namespace tavrin::core
