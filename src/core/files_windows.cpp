// Files on Windows: C runtime descriptors over wide paths, FlushFileBuffers, and renames with
// MoveFileExW written through to the disk (so a folder needs no flush of its own).

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>

#include "core/files.hpp"
#include "core/files_system.hpp"
#include "core/path.hpp"
#include "core/windows.hpp"

namespace tavrin::core {

namespace fs = std::filesystem;

namespace {

// The permission bits of POSIX systems mean nothing here: files are created readable and writable.
int openFile(const fs::path& file, int flags) {
  return ::_wopen(file.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

Result<void> writeAll(int fd, const fs::path& file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto chunk = static_cast<unsigned>(std::min<size_t>(bytes.size(), INT_MAX));
    int n = ::_write(fd, bytes.data(), chunk);
    if (n < 0) return Fail(ErrnoError("write", Utf8FromPath(file), errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> flushDescriptor(int fd, const fs::path& file) {
  auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) return Fail(LastWindowsError("sync", Utf8FromPath(file)));
  return {};
}

// Clears a read-only attribute, which keeps a file from being removed or replaced. True when there was
// one to clear.
bool clearReadOnly(const fs::path& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  return ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// Runs the system call; when it is refused because `target` is read-only, clears the attribute and
// runs it once more. Gives the call's error code, 0 on success.
template <class Call>
DWORD evenReadOnly(const fs::path& target, Call call) {
  if (call()) return 0;
  DWORD err = ::GetLastError();
  if (err == ERROR_ACCESS_DENIED && clearReadOnly(target)) err = call() ? 0 : ::GetLastError();
  return err;
}

}  // namespace

namespace detail {

fs::path::string_type nameKey(const fs::path& path) {
  // NTFS compares names by upper-casing them with its table, which the invariant locale's upper case follows.
  std::wstring key = path.native();
  if (key.empty()) return key;
  const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.c_str(), static_cast<int>(key.size()),
                                 key.data(), static_cast<int>(key.size()), nullptr, nullptr, 0);
  return size == static_cast<int>(key.size()) ? key : path.native();
}

Result<void> writeWhole(const fs::path& file, std::string_view bytes, fs::perms /*perms*/, bool flush) {
  int fd = openFile(file, _O_WRONLY | _O_CREAT | _O_TRUNC);
  if (fd < 0) return Fail(ErrnoError("open", Utf8FromPath(file), errno));
  auto written = writeAll(fd, file, bytes);
  if (written && flush) written = flushDescriptor(fd, file);
  if (::_close(fd) != 0 && written) written = Fail(ErrnoError("close", Utf8FromPath(file), errno));
  return written;
}

Result<void> renameOver(const fs::path& from, const fs::path& to) {
  DWORD err = evenReadOnly(to, [&] {
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  });
  if (err) return Fail(WindowsError("rename", Utf8FromPath(from), err));
  return {};
}

Result<EntryType> entryType(const fs::path& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return EntryType::Missing;
    return Fail(WindowsError("stat", Utf8FromPath(path), err));
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryType::Link;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? EntryType::Folder : EntryType::File;
}

// A link to a folder (a junction, a folder symbolic link) is removed as a folder, which removes the
// link alone.
Result<void> removeEntry(const fs::path& path, EntryType type) {
  bool folder = type == EntryType::Folder;
  if (type == EntryType::Link) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  DWORD err = evenReadOnly(path, [&] { return folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()); });
  if (err) return Fail(WindowsError("remove", Utf8FromPath(path), err));
  return {};
}

// Renames are written through; the folder holds nothing else to flush.
Result<void> flushFolder(const fs::path& /*dir*/) { return {}; }

// Windows has no flush of a whole volume for plain users: each file is flushed on its own.
Result<void> flushFiles(const std::vector<fs::path>& files) {
  for (const auto& file : files) {
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(LastWindowsError("open", Utf8FromPath(file)));
    bool ok = ::FlushFileBuffers(h);
    auto err = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) return Fail(WindowsError("sync", Utf8FromPath(file), err));
  }
  return {};
}

Result<void> flushNames(const std::vector<fs::path>& /*files*/) { return {}; }

}  // namespace detail

Result<std::string> ReadFile(const fs::path& file) {
  int fd = openFile(file, _O_RDONLY);
  if (fd < 0) return Fail(ErrnoError("open", Utf8FromPath(file), errno));
  std::string out;
  char buf[65536];
  for (;;) {
    int n = ::_read(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      ::_close(fd);
      return Fail(ErrnoError("read", Utf8FromPath(file), err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::_close(fd);
  return out;
}

Result<FileWriter> FileWriter::Open(const fs::path& file, Mode mode, fs::perms /*perms*/) {
  int fd = openFile(file, _O_WRONLY | _O_CREAT | (mode == Mode::Truncate ? _O_TRUNC : _O_APPEND));
  if (fd < 0) return Fail(ErrnoError("open", Utf8FromPath(file), errno));
  return FileWriter(fd, file);
}

FileWriter::FileWriter(FileWriter&& other) noexcept : fd_(other.fd_), file_(std::move(other.file_)) { other.fd_ = -1; }

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::_close(fd_);
}

Result<void> FileWriter::Write(std::string_view bytes) { return writeAll(fd_, file_, bytes); }

Result<void> FileWriter::Close() {
  int fd = fd_;
  fd_ = -1;
  if (::_close(fd) != 0) return Fail(ErrnoError("close", Utf8FromPath(file_), errno));
  return {};
}

std::uintmax_t FolderBytes(const fs::path& dir) {
  // The listing carries each file's size: no file is opened. Reparse points (links, junctions, the
  // placeholders of sync clients) are neither entered nor counted.
  WIN32_FIND_DATAW found;
  const std::wstring pattern = (dir / L"*").wstring();
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return 0;
  std::uintmax_t total = 0;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L".." || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      total += FolderBytes(dir / found.cFileName);
    else
      total += (static_cast<std::uintmax_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  return total;
}

struct FolderProbe::Folder {
  fs::path dir;
};

FolderProbe::FolderProbe(const fs::path& dir) : folder_(std::make_unique<Folder>(Folder{dir})) {}

FolderProbe::~FolderProbe() = default;

bool FolderProbe::Exists(const std::string& rel) const {
  return ::GetFileAttributesW((folder_->dir / PathFromUtf8(rel)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace tavrin::core
