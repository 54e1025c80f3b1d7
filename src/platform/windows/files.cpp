// Files: flushing one to the disk, and replacing the program's own file. A running program's file can
// be renamed on Windows but neither removed nor replaced, so the replacement takes two renames, each
// written through to the disk.

#include <windows.h>

#include "core/path.hpp"
#include "core/windows.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

namespace {

core::Result<void> move(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return core::Fail(core::LastWindowsError("rename", core::Utf8FromPath(from)));
  return {};
}

}  // namespace

core::Result<void> FlushFile(const fs::path& file) {
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return core::Fail(core::LastWindowsError("open", core::Utf8FromPath(file)));
  bool ok = ::FlushFileBuffers(h);
  DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) return core::Fail(core::WindowsError("sync", core::Utf8FromPath(file), err));
  return {};
}

core::Result<void> ReplaceExecutable(const fs::path& exe, const fs::path& replacement, const fs::path& keep) {
  // The running file moves aside first (it cannot be replaced in place), then the replacement moves in;
  // should the second rename fail, the first is undone.
  std::error_code ignored;
  fs::remove(keep, ignored);
  if (auto kept = move(exe, keep); !kept) return kept;
  if (auto placed = move(replacement, exe); !placed) {
    (void)move(keep, exe);
    return placed;
  }
  return {};
}

}  // namespace tavrin::platform
