// Processes: waiting for one to end, starting programs (CreateProcessW with a command line quoted
// argument by argument, never through a shell), the list of running ones, the system's handler for
// files and URLs.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>

#include "core/path.hpp"
#include "core/windows.hpp"
#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace tavrin::platform {

namespace windows_impl {

namespace {

void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');  // the closing quote must stay a quote
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// Starts the program without a window of its own; `startup` may hand it standard handles.
core::Result<PROCESS_INFORMATION> create(const std::vector<std::string>& argv, const fs::path& workDir,
                                         STARTUPINFOW& startup, bool inheritHandles) {
  if (argv.empty() || argv[0].empty()) return core::Failf("start: no program given");
  auto line = commandLine(argv);
  if (!line) return core::Fail(line.error());
  PROCESS_INFORMATION info{};
  const wchar_t* dir = workDir.empty() ? nullptr : workDir.c_str();
  if (!::CreateProcessW(nullptr, line->data(), nullptr, nullptr, inheritHandles,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, dir, &startup, &info)) {
    std::string what = workDir.empty() ? argv[0] : argv[0] + " in " + core::Utf8FromPath(workDir);
    return core::Fail(core::LastWindowsError("start", what));
  }
  return info;
}

}  // namespace

core::Result<std::wstring> commandLine(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::wstring();
  std::wstring program = core::WideFromUtf8(argv[0]);
  if (program.find(L'"') != std::wstring::npos) return core::Failf("start: a program name cannot hold a double quote: {}", argv[0]);
  // The program name ends at the first blank unless quoted, and knows no backslash escapes.
  std::wstring line = L"\"" + program + L"\"";
  for (size_t i = 1; i < argv.size(); ++i) {
    line += L' ';
    appendQuoted(line, core::WideFromUtf8(argv[i]));
  }
  return line;
}

std::string systemProgram(const wchar_t* file) {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};  // no program rather than one found by its bare name
  return core::Utf8FromPath(fs::path(dir) / file);
}

core::Result<std::string> runForOutput(const std::vector<std::string>& argv, unsigned long limitMillis) {
  SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return core::Fail(core::LastWindowsError("pipe", ""));
  Handle reader(readEnd), writer(writeEnd);
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                           0, nullptr));

  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.h;
  startup.hStdOutput = writeEnd;
  startup.hStdError = nul.h;
  auto started = create(argv, {}, startup, true);
  if (!started) return core::Fail(started.error());
  Handle process(started->hProcess), thread(started->hThread);
  ::CloseHandle(writer.h);
  writer.h = nullptr;  // our copy of the write end: the pipe ends when the child's does

  // Drains the pipe while the program runs, so that a long output cannot block it; stops at the limit.
  std::string out;
  auto drain = [&] {
    DWORD ready = 0;
    char buf[4096];
    while (::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &ready, nullptr) && ready > 0) {
      DWORD n = 0;
      if (!::ReadFile(readEnd, buf, std::min<DWORD>(ready, sizeof buf), &n, nullptr) || n == 0) return;
      out.append(buf, n);
    }
  };
  const ULONGLONG end = ::GetTickCount64() + limitMillis;
  for (;;) {
    bool ended = ::WaitForSingleObject(process.h, 20) == WAIT_OBJECT_0;
    drain();
    if (ended) break;
    if (::GetTickCount64() >= end) {
      ::TerminateProcess(process.h, 1);
      return core::Failf("{}: no end in time", argv[0]);
    }
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.h, &code);
  if (code != 0) return core::Failf("{}: exit code {}", argv[0], code);
  return out;
}

}  // namespace windows_impl

using namespace windows_impl;

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; wide && i < count; ++i) out.push_back(core::Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return out;
}

void RestrictLibrarySearch() { ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

// Windows lets only the foreground process bring a window to the front; this hands that right on to
// the process we start next.
void AllowForegroundForAny() { ::AllowSetForegroundWindow(ASFW_ANY); }

bool WaitForExit(int pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return true;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return true;
  auto millis = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
  const bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(millis)) != WAIT_TIMEOUT;
  ::CloseHandle(process);
  return ended;
}

core::Result<int> StartProcess(const std::vector<std::string>& argv, const fs::path& workDir) {
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  auto started = create(argv, workDir, startup, false);
  if (!started) return core::Fail(started.error());
  ::CloseHandle(started->hThread);
  ::CloseHandle(started->hProcess);
  return static_cast<int>(started->dwProcessId);
}

core::Result<std::vector<ProcessEntry>> ProcessSnapshot() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return core::Fail(core::LastWindowsError("list processes", ""));
  std::vector<ProcessEntry> out;
  PROCESSENTRY32W entry{.dwSize = sizeof(PROCESSENTRY32W)};
  for (bool more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
    out.push_back({.pid = static_cast<int>(entry.th32ProcessID), .exeName = core::Utf8FromWide(entry.szExeFile)});
  ::CloseHandle(snapshot);
  return out;
}

core::Result<void> OpenWithSystem(const std::string& target) {
  if (target.empty()) return core::Failf("open: nothing to open");
  // The shell's handlers may use COM on this thread.
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring file = core::WideFromUtf8(target);
  SHELLEXECUTEINFOW info{.cbSize = sizeof(SHELLEXECUTEINFOW)};
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  bool ok = ::ShellExecuteExW(&info);
  DWORD err = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!ok) return core::Fail(core::WindowsError("open", target, err));
  return {};
}

}  // namespace tavrin::platform
