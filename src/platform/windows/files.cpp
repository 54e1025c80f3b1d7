// Files: flushing one to the disk, and replacing the program's own file. A running program's file can
// be renamed on Windows but neither removed nor replaced, so the replacement takes two renames, each
// written through to the disk (core's ReplaceFile).

#include <windows.h>

#include "core/files.hpp"
#include "core/path.hpp"
#include "core/windows.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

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
  // should the second rename fail, the first is undone. Should the undo fail too, nothing is at `exe`:
  // the error says where both builds are, and both stay.
  (void)core::RemovePath(keep);
  if (auto kept = core::ReplaceFile(exe, keep); !kept) return kept;
  if (auto placed = core::ReplaceFile(replacement, exe); !placed) {
    if (auto back = core::ReplaceFile(keep, exe); !back)
      return core::Failf("{}; putting the program back failed too ({}): {} is missing, the running build is at {} and the new one at {}",
                         placed.error().Message(), back.error().Message(), core::Utf8FromPath(exe),
                         core::Utf8FromPath(keep), core::Utf8FromPath(replacement));
    return placed;
  }
  return {};
}

}  // namespace tavrin::platform
