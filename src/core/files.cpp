#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>

namespace tavrin::core {

namespace fs = std::filesystem;

namespace {

Result<void> writeAll(int fd, const fs::path& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", file.string(), errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> writeFd(const fs::path& file, std::string_view bytes, fs::perms perms, bool sync) {
  auto mode = static_cast<mode_t>(perms);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(ErrnoError("open", file.string(), errno));
  auto written = writeAll(fd, file, bytes);
  if (written && ::fchmod(fd, mode) != 0) written = Fail(ErrnoError("chmod", file.string(), errno));
  if (written && sync && ::fsync(fd) != 0) written = Fail(ErrnoError("sync", file.string(), errno));
  if (::close(fd) != 0 && written) written = Fail(ErrnoError("close", file.string(), errno));
  return written;
}

// Flushes the names a folder holds (files created, renamed or removed in it) to the disk.
Result<void> syncFolder(const fs::path& dir) {
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", folder.string(), errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; their names are as safe as they get.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return Fail(ErrnoError("sync", folder.string(), err));
  return {};
}

// Flushes everything written to the file system that holds the path: one call for a whole set of
// files, where flushing each would wait for the disk once per file.
Result<void> syncFileSystem(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", path.string(), errno));
  int rc = ::syncfs(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(ErrnoError("sync", path.string(), err));
  return {};
}

}  // namespace

Result<std::string> ReadFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", file.string(), errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(ErrnoError("read", file.string(), err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> WriteFile(const fs::path& file, std::string_view bytes, fs::perms perms) {
  return writeFd(file, bytes, perms, false);
}

fs::path TempBeside(const fs::path& file) {
  fs::path tmp = file;
  tmp += ".tavrin-tmp";
  return tmp;
}

Result<void> WriteFileAtomic(const fs::path& file, std::string_view bytes, fs::perms perms) {
  const fs::path tmp = TempBeside(file);
  auto written = writeFd(tmp, bytes, perms, true);
  if (written) written = ReplaceFile(tmp, file);
  if (!written) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  }
  return written;
}

Result<void> ReplaceFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return Fail(SystemError("rename", from.string(), ec));
  return syncFolder(to.parent_path());
}

Result<void> MakeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(SystemError("mkdir", dir.string(), ec));
  return {};
}

Result<FileWriter> FileWriter::Open(const fs::path& file, Mode mode, fs::perms perms) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Truncate ? O_TRUNC : O_APPEND);
  int fd = ::open(file.c_str(), flags, static_cast<mode_t>(perms));
  if (fd < 0) return Fail(ErrnoError("open", file.string(), errno));
  return FileWriter(fd, file);
}

FileWriter::FileWriter(FileWriter&& other) noexcept : fd_(other.fd_), file_(std::move(other.file_)) { other.fd_ = -1; }

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> FileWriter::Write(std::string_view bytes) { return writeAll(fd_, file_, bytes); }

Result<void> FileWriter::Close() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(ErrnoError("close", file_.string(), errno));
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
  if (auto synced = syncFileSystem(TempBeside(targets_.front())); !synced) return synced;
  const fs::path folder = targets_.back().parent_path();
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    std::error_code ec;
    fs::rename(TempBeside(targets_[i]), targets_[i], ec);
    if (ec) {
      auto err = SystemError("rename", TempBeside(targets_[i]).string(), ec);
      targets_.erase(targets_.begin(), targets_.begin() + static_cast<std::ptrdiff_t>(i));
      return Fail(err);
    }
  }
  targets_.clear();
  return syncFileSystem(folder);
}

FolderProbe::FolderProbe(const fs::path& dir) : fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

FolderProbe::~FolderProbe() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderProbe::Exists(const std::string& rel) const { return fd_ >= 0 && ::faccessat(fd_, rel.c_str(), F_OK, 0) == 0; }

}  // namespace tavrin::core
