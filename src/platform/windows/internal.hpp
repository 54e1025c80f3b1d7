#pragma once
// Pieces of the Windows implementation shared between its files, and the rules behind them that the
// platform's own tests check directly.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tavrin::platform::windows_impl {

// The value of an environment variable in UTF-8; none when it is not set.
std::optional<std::string> envValue(const wchar_t* name);

// The command line that a program which splits its command line the usual way (CommandLineToArgvW,
// the C runtime) reads back as exactly `argv`. argv[0] is quoted as a program name (no escapes), so it
// cannot hold a double quote; every other argument is quoted only when it must be, with backslashes
// doubled before a quote and at the end of a quoted argument.
core::Result<std::wstring> commandLine(const std::vector<std::string>& argv);

// Runs a program with the argument vector and no window and collects its standard output; a program
// still running after `limitMillis` is ended. An exit code other than 0 is an error.
core::Result<std::string> runForOutput(const std::vector<std::string>& argv, unsigned long limitMillis);

// The name of the instance lock's mutex and of its window: the lock's name, "-" and the user's SID
// (the name alone when the SID cannot be read), so that each user of a session has a lock of their own.
std::wstring instanceObjectName(const std::string& name);

// The full path of a program of the system's folder (System32), e.g. "cmd.exe": never looked up beside
// our program or in the current folder.
std::string systemProgram(const wchar_t* file);

// The console control handler that HoldTerminationRequests installs: it turns the event into a held
// termination request.
BOOL WINAPI onControlEvent(DWORD type);

}  // namespace tavrin::platform::windows_impl
