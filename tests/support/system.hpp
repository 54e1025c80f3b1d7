#pragma once
// What tests expect differently by the nature of the system they run on.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavrin::testing {

// Whether files carry POSIX permission bits (on Windows they do not: only a read-only attribute).
extern const bool kModeBits;
// Whether tests can make symbolic links (the Windows build's C++ library cannot).
extern const bool kSymlinks;
// Whether file names that differ only in case name different files (not on Windows).
extern const bool kCaseSensitiveNames;

// Sets the modification time of a file or a folder (std::filesystem cannot set a folder's on Windows).
void SetWriteTime(const std::filesystem::path& path, std::filesystem::file_time_type time);

// The text of the user's start-at-log-on entry `name` where the system keeps it: on Linux the desktop
// entry $XDG_CONFIG_HOME/autostart/<name>.desktop, on Windows the value of the Run key. None when there
// is no entry.
std::optional<std::string> RunEntryText(const std::string& name);

// PATH as it is with the folder put first.
std::string PathWith(const std::filesystem::path& dir);

// Puts a program of the test's in the place of the system's handler for folders and web links while the
// object lives, so that what the platform hands to the system reaches the program as its last argument:
// on Linux a copy named "xdg-open" in the folder `dir`, put first in PATH; on Windows the shell's "open"
// command of folders and of web links (machine-wide in the test run's Wine prefix: tests that use it
// take turns; outside Wine it refuses with an exception).
class OpenHandlerStandIn {
 public:
  OpenHandlerStandIn(const std::filesystem::path& program, const std::filesystem::path& dir);
  ~OpenHandlerStandIn();
  OpenHandlerStandIn(const OpenHandlerStandIn&) = delete;
  OpenHandlerStandIn& operator=(const OpenHandlerStandIn&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace tavrin::testing
