#pragma once
// The operating-system interface. Every facility of the system that the launcher uses goes through
// here, in UTF-8 strings and std::filesystem paths; linux/ holds the Linux implementation.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrin::platform {

namespace fs = std::filesystem;

// ---- Folders -------------------------------------------------------------------------------------

// The per-user local application data folder: "LOCALAPPDATA" when set and not empty; else
// "<user profile>/AppData/Local" when "USERPROFILE" is set and not empty; else the system's own
// (on Linux $XDG_DATA_HOME, default ~/.local/share).
fs::path LocalAppDataDir();
// The user's profile folder: "USERPROFILE" when set and not empty, else the home folder.
fs::path UserProfileDir();
// Full path of the running executable, as it was when the program started (a later rename of the
// file, as the self-update does, does not change it).
core::Result<fs::path> ExecutablePath();
// The short (8.3) form of an existing path. Volumes without short names give the path unchanged.
core::Result<fs::path> ShortPathName(const fs::path& path);
// A path as the player reads it. On Linux a path in the home folder starts with "~/", as shells and
// file managers show it; on Windows it is the path itself.
std::string DisplayPath(const fs::path& path);
// The user's desktop folder: "<USERPROFILE>/Desktop" when "USERPROFILE" is set and not empty, else the
// system's own (on Linux XDG_DESKTOP_DIR of user-dirs.dirs, default ~/Desktop). It may not exist.
fs::path DesktopDir();

// ---- Files ---------------------------------------------------------------------------------------

// Flushes a file's bytes to the disk.
core::Result<void> FlushFile(const fs::path& file);
// Puts the program file `replacement` in the place of `exe` and keeps the file that was there at
// `keep` (replacing an earlier `keep`). `exe` names a whole, startable program at every instant, also
// when the process dies between two steps: on Linux `keep` first becomes a second link of `exe` (a
// flushed copy where links are not supported), then one atomic rename moves the replacement in. On
// Windows a running program's file can be renamed but not replaced: `exe` moves to `keep`, then the
// replacement to `exe`, both renames written through, so only the instant between them leaves `exe`
// unnamed. On failure `exe` is as it was and `keep` is gone, but for one case on Windows: when the
// replacement cannot move in and the running file cannot move back either, `exe` names nothing, and
// the error says so and where both builds lie (both stay).
core::Result<void> ReplaceExecutable(const fs::path& exe, const fs::path& replacement, const fs::path& keep);

// ---- Processes -----------------------------------------------------------------------------------

// The id of this process.
int CurrentProcessId();
// The program's command-line arguments in UTF-8, its own path first, from main's `argc` and `argv`. On
// Windows those are in the ANSI code page, so the wide command line is split instead, as
// CommandLineToArgvW splits it.
std::vector<std::string> Arguments(int argc, char** argv);
// Lets the next process we start bring its window to the front (nothing to do where any process may).
void AllowForegroundForAny();

// Waits until the process ends or the limit passes. Returns at once when the process cannot be opened
// (gone, or not ours). False only when the limit passed with the process still running.
bool WaitForExit(int pid, std::chrono::milliseconds limit);

// Starts a program with an argument vector (argv[0] is the program's path; a bare name is looked up
// in PATH) in a working folder (empty: ours) and does not wait for it. Never goes through a shell.
// Gives the new process's id.
core::Result<int> StartProcess(const std::vector<std::string>& argv, const fs::path& workDir);

struct ProcessEntry {
  int pid = 0;
  std::string exeName;  // base name of the executable, e.g. "valheim.exe"
};
// The running processes of the system with their executable names.
core::Result<std::vector<ProcessEntry>> ProcessSnapshot();

// Hands a path or URL to the system's handler for it (file manager, browser). Returns once started.
core::Result<void> OpenWithSystem(const std::string& target);

// ---- Single instance -----------------------------------------------------------------------------

// Held by the first instance of a mode for the life of the process. A second start of the same mode
// finds it taken and can ask the holder to bring its window forward.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // The handler runs on a thread of the lock's own for every raise request received; it must hand the
  // work to the window thread itself. Without a handler (none given yet, or an empty one: a program
  // that is closing) requests are not taken, and the start that sent them knows it.
  void OnRaise(std::function<void()> handler);
  // Lets go of the lock before the process ends (a build that hands over to its successor): another
  // start can take it from then on, and no raise request reaches this one. Call from one thread.
  virtual void Release() = 0;

 protected:
  // Runs the handler given to OnRaise, if any, on the calling thread (the lock's own); a handler that
  // throws does not end that thread. True when a handler took the request.
  bool raise();

 private:
  std::mutex mu_;
  std::function<void()> handler_;
};

// Takes the lock named `name` (e.g. "Local\TavrinPlusLauncher"). Null when another process holds it.
std::unique_ptr<InstanceLock> TakeInstanceLock(const std::string& name);
// Takes the lock once its holder lets it go, looking again every `pause` up to the limit; with a
// `holder` process id, also at once after that process ended. Null when the limit passed first.
std::unique_ptr<InstanceLock> AwaitInstanceLock(const std::string& name, std::chrono::milliseconds limit, int holder = 0,
                                                std::chrono::milliseconds pause = std::chrono::milliseconds(50));
// Asks the holder of lock `name`, whose window has the given title, to show its window. True when the
// holder took the request; false when none answered within a moment or the holder is closing.
bool RaiseInstance(const std::string& name, const std::string& windowTitle);

// ---- Libraries -----------------------------------------------------------------------------------

// From now on libraries that the program loads are looked for in the system's folder only: on Windows
// the program's own folder and the current folder come first otherwise, where a planted library could
// wait (a program run from Downloads). Call first thing in the program. Nothing to do on Linux, whose
// loader never looks beside the program.
void RestrictLibrarySearch();

// ---- Termination requests ------------------------------------------------------------------------

// From now on the system's requests to end the program (SIGINT, SIGTERM) no longer end it: they wait
// for a watch. Call first thing in the program.
void HoldTerminationRequests();

// Takes the termination requests held by HoldTerminationRequests for as long as it lives: each one calls
// the handler on a thread of the watch's own, which must hand the work to the window thread.
class TerminationWatch {
 public:
  virtual ~TerminationWatch() = default;
};
std::unique_ptr<TerminationWatch> WatchTerminationRequests(std::function<void()> handler);

// ---- Network -------------------------------------------------------------------------------------

// Makes a listening socket (the system's handle, before it binds) the only one that may use its address:
// no other socket, of this program or another, can bind the same address and port while it is open.
void MakeAddressExclusive(std::intptr_t socket);

// ---- User interface ------------------------------------------------------------------------------

// <windows.h> names its own message box function MessageBox through a macro; ours keeps its name in
// every file that includes this header after that one.
#undef MessageBox

enum MessageBoxFlags : unsigned { MessageBoxError = 0x10, MessageBoxInformation = 0x40 };
// A modal message box without an owner window; with no display, the text goes to standard error.
void MessageBox(const std::string& caption, const std::string& text, unsigned flags);

// ---- Start at log-on -----------------------------------------------------------------------------

// Writes the per-user start-at-log-on entry `name` with the given command line (quoted executable
// and arguments), replacing an earlier one.
core::Result<void> SetRunEntry(const std::string& name, const std::string& commandLine);
// Removes the entry; a missing entry is success.
core::Result<void> DeleteRunEntry(const std::string& name);

// ---- Per-user data protection --------------------------------------------------------------------

// Protects bytes so that only the current user on this machine can read them back.
core::Result<std::string> Protect(std::string_view plain);
// Reads back bytes from Protect; bytes protected for another user or key are an error.
core::Result<std::string> Unprotect(std::string_view sealed);

// ---- System information --------------------------------------------------------------------------

std::string OsName();  // "linux" here, "windows" there
std::string Arch();    // "amd64"
// One line naming the system and its version, as the system's own version command prints it.
core::Result<std::string> OsVersionText();

// ---- Registry ------------------------------------------------------------------------------------

// A string value under the current user's key, e.g. ("Software\\Valve\\Steam", "SteamPath").
// An error of kind NotFound means the key itself cannot be opened; a missing value is another kind.
core::Result<std::string> ReadUserRegistryString(const std::string& keyPath, const std::string& valueName);

}  // namespace tavrin::platform
