// Files: flushing one to the disk, and replacing the program's own file without a moment in which its
// path names nothing or a half-written file.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

core::Result<void> FlushFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::Fail(core::ErrnoError("open", file.string(), errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return core::Fail(core::ErrnoError("sync", file.string(), err));
  return {};
}

core::Result<void> ReplaceExecutable(const fs::path& exe, const fs::path& replacement, const fs::path& keep) {
  std::error_code ec;
  fs::remove(keep, ec);
  if (::link(exe.c_str(), keep.c_str()) != 0) {
    // A file system without hard links: a flushed copy serves as well.
    int err = errno;
    if (!fs::copy_file(exe, keep, fs::copy_options::overwrite_existing, ec) || !FlushFile(keep)) {
      fs::remove(keep, ec);
      return core::Fail(core::ErrnoError("link", keep.string(), err));
    }
  }
  if (auto placed = core::ReplaceFile(replacement, exe); !placed) {
    fs::remove(keep, ec);
    return placed;
  }
  return {};
}

}  // namespace tavrin::platform
