#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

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

Result<void> WriteFileAtomic(const fs::path& file, std::string_view bytes, fs::perms perms) {
  std::random_device rd;
  fs::path tmp = file;
  tmp += fmt::format(".tmp-{:08x}", rd());
  if (auto w = writeFd(tmp, bytes, perms, true); !w) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return w;
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return Fail(ErrnoError("rename", file.string(), err));
  }
  return {};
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

FolderProbe::FolderProbe(const fs::path& dir) : fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

FolderProbe::~FolderProbe() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderProbe::Exists(const std::string& rel) const { return fd_ >= 0 && ::faccessat(fd_, rel.c_str(), F_OK, 0) == 0; }

}  // namespace tavrin::core
