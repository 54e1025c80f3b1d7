// Files on POSIX systems: descriptors, fsync and syncfs.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/files.hpp"
#include "core/files_system.hpp"
#include "core/path.hpp"

namespace tavrin::core {

namespace fs = std::filesystem;

namespace {

// Reads, writes, renames, removes and measures files through system calls, mostly turning errno
// into an error that names the operation and the path. writeWhole and FileWriter share one write
// loop. The detail functions are single steps of a two-step write; their order (bytes, flush,
// rename, flush of the names) is left to the caller. FolderBytes and FolderProbe work from folder
// descriptors and report no errors: what they cannot open counts as zero bytes or as absent.
Result<void> writeAll(int fd, const fs::path& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", Utf8FromPath(file), errno));
    }
    // write may take fewer bytes than it was given: if 4 of 10 are taken, the next round offers
    // the remaining 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Flushes everything written to the file system that holds the path: one call for a whole set of
// files, where flushing each would wait for the disk once per file.
Result<void> syncFileSystem(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", Utf8FromPath(path), errno));
  int rc = ::syncfs(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(ErrnoError("sync", Utf8FromPath(path), err));
  return {};
}

}  // namespace

namespace detail {

fs::path::string_type nameKey(const fs::path& path) { return path.native(); }

Result<void> writeWhole(const fs::path& file, std::string_view bytes, fs::perms perms, bool flush) {
  auto mode = static_cast<mode_t>(perms);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(ErrnoError("open", Utf8FromPath(file), errno));
  auto written = writeAll(fd, file, bytes);
  // The mode given to open is cut by the umask and ignored for a file that already exists, so it
  // is set again here. This comes before fsync so that the flush covers the mode too.
  if (written && ::fchmod(fd, mode) != 0) written = Fail(ErrnoError("chmod", Utf8FromPath(file), errno));
  if (written && flush && ::fsync(fd) != 0) written = Fail(ErrnoError("sync", Utf8FromPath(file), errno));
  // The descriptor is closed whatever happened before, but a close error is reported only when no
  // earlier step failed, so the first error wins.
  if (::close(fd) != 0 && written) written = Fail(ErrnoError("close", Utf8FromPath(file), errno));
  return written;
}

Result<void> renameOver(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return Fail(SystemError("rename", Utf8FromPath(from), ec));
  return {};
}

Result<EntryType> entryType(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Only ENOENT means missing. A path that runs through a regular file gives ENOTDIR and is
    // reported as an error.
    if (errno == ENOENT) return EntryType::Missing;
    return Fail(ErrnoError("stat", Utf8FromPath(path), errno));
  }
  if (S_ISLNK(st.st_mode)) return EntryType::Link;
  // Anything that is neither a link nor a folder counts as File, sockets and devices included.
  return S_ISDIR(st.st_mode) ? EntryType::Folder : EntryType::File;
}

// Permission bits do not keep a file from being removed here: only its folder's do.
Result<void> removeEntry(const fs::path& path, EntryType type) {
  if ((type == EntryType::Folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0)
    return Fail(ErrnoError("remove", Utf8FromPath(path), errno));
  return {};
}

Result<void> flushFolder(const fs::path& dir) {
  // The parent path of a bare file name is empty, and open refuses an empty path, so the current
  // folder stands in for it.
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", Utf8FromPath(folder), errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; their names are as safe as they get.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return Fail(ErrnoError("sync", Utf8FromPath(folder), err));
  return {};
}

// Only the first path is opened, so the files must all lie on one file system.
Result<void> flushFiles(const std::vector<fs::path>& files) {
  return files.empty() ? Result<void>() : syncFileSystem(files.front());
}

Result<void> flushNames(const std::vector<fs::path>& files) {
  return files.empty() ? Result<void>() : syncFileSystem(files.back().parent_path());
}

}  // namespace detail

Result<std::string> ReadFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", Utf8FromPath(file), errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(ErrnoError("read", Utf8FromPath(file), err));
    }
    // Reading runs until read gives 0, not up to a size asked for beforehand, so a file that grows
    // meanwhile is still read to its end.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<FileWriter> FileWriter::Open(const fs::path& file, Mode mode, fs::perms perms) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Truncate ? O_TRUNC : O_APPEND);
  int fd = ::open(file.c_str(), flags, static_cast<mode_t>(perms));
  if (fd < 0) return Fail(ErrnoError("open", Utf8FromPath(file), errno));
  return FileWriter(fd, file);
}

// The source gives up its descriptor; otherwise both destructors would close it.
FileWriter::FileWriter(FileWriter&& other) noexcept : fd_(other.fd_), file_(std::move(other.file_)) { other.fd_ = -1; }

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> FileWriter::Write(std::string_view bytes) { return writeAll(fd_, file_, bytes); }

Result<void> FileWriter::Close() {
  int fd = fd_;
  // Cleared before the close, so the destructor does not close the number again, even after a
  // failure. Close is meant to be called once.
  fd_ = -1;
  if (::close(fd) != 0) return Fail(ErrnoError("close", Utf8FromPath(file_), errno));
  return {};
}

namespace {

// Adds up the files below the open folder, whose descriptor it takes over.
std::uintmax_t bytesBelow(int dirFd) {
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return 0;
  }
  std::uintmax_t total = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Some file systems leave the type unknown, so such entries are looked up as well; one that
    // proves to be a regular file falls through to the sum below.
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW makes the open fail if the folder was swapped for a link since the lookup.
        // Each level of nesting keeps one descriptor open.
        int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) total += bytesBelow(sub);
        continue;
      }
    } else if (e->d_type != DT_REG || ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISREG(st.st_mode)) total += static_cast<std::uintmax_t>(st.st_size);
  }
  ::closedir(dir);
  return total;
}

}  // namespace

std::uintmax_t FolderBytes(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? 0 : bytesBelow(fd);
}

// Each folder's listing is read once, on its first test: a pack of thousands of files lives in a few
// hundred folders, and reading a listing costs less than resolving each path.
struct FolderProbe::Folder {
  int fd;
  std::unordered_map<std::string, std::unordered_set<std::string>> listings;  // by relative folder, "" the top
};

// O_PATH gives a descriptor that only anchors relative lookups. If the open fails, it stays
// negative and Exists answers false.
FolderProbe::FolderProbe(const fs::path& dir)
    : folder_(std::make_unique<Folder>(Folder{::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), {}})) {}

FolderProbe::~FolderProbe() {
  if (folder_->fd >= 0) ::close(folder_->fd);
}

bool FolderProbe::Exists(const std::string& rel) const {
  if (folder_->fd < 0) return false;
  const auto slash = rel.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : rel.substr(0, slash);
  const std::string_view name = slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1);
  // A listing cannot answer for these names: "mods/" leaves an empty name after the slash, so the
  // system is asked about the whole path.
  if (name.empty() || name == "." || name == "..") return ::faccessat(folder_->fd, rel.c_str(), F_OK, 0) == 0;
  // For "mods/a.jar" the key is "mods" and the name "a.jar". The listing is kept for the probe's
  // lifetime, so later changes in the folder go unseen, and a folder that cannot be opened keeps
  // an empty one.
  auto [at, added] = folder_->listings.try_emplace(dir);
  if (added) {
    int fd = ::openat(folder_->fd, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr) {
      while (const dirent* e = ::readdir(d)) at->second.emplace(e->d_name);
      ::closedir(d);
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  return at->second.contains(std::string(name));
}

}  // namespace tavrin::core
