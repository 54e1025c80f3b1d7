#pragma once
// Pieces of the Linux implementation shared between its files, and the rules behind them that the
// platform's own tests check directly.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrin::platform::linux_impl {

namespace fs = std::filesystem;

// The value of an environment variable, or an empty string when it is not set.
std::string envValue(const char* name);
// $HOME when set and not empty, else the home folder of the user's account entry.
fs::path homeDir();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
fs::path configHome();

// The abstract socket name (without its leading NUL) over which a second start asks the holder of lock
// `name` to raise its window: "tavrin/<uid>/" and a digest of the lock file's path, so that the
// channel belongs to the lock itself (a start with other folders has a lock and a channel of its own).
std::string raiseSocketName(const std::string& name);

// Waits for the process by probing it every `interval`: the fallback where pidfd_open is missing.
// A zombie counts as ended. False when the limit passed first.
bool pollForExit(int pid, std::chrono::milliseconds limit, std::chrono::milliseconds interval);

// The name a process snapshot reports, from the process's comm (its name as the kernel keeps it,
// at most 15 bytes) and the target of /proc/<pid>/exe (empty when unreadable). The executable's base
// name wins when comm is just its truncated form; a process that named itself (Wine names a Windows
// program's process after its ".exe") keeps that name.
std::string processName(std::string_view comm, std::string_view exeTarget);

// Splits a command line by the rules of Windows programs (CommandLineToArgvW): blanks separate
// arguments outside double quotes; 2n backslashes before a quote give n backslashes and the quote
// opens or closes; 2n+1 give n backslashes and a literal quote; other backslashes are literal.
std::vector<std::string> splitCommandLine(std::string_view commandLine);
// The value of a desktop entry's Exec key that runs exactly this argument vector.
std::string desktopExec(const std::vector<std::string>& argv);

}  // namespace tavrin::platform::linux_impl
