// Child processes through CreateProcessW: the command line quoted as the platform quotes it, the
// environment block merged from ours and the extra entries, standard error into a file.

#include <windows.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "core/windows.hpp"
#include "platform/windows/internal.hpp"
#include "support/process.hpp"

namespace tavrin::testing {

namespace {

// Names compare without regard to case, as Windows does.
struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return ::_wcsicmp(a.c_str(), b.c_str()) < 0; }
};

std::wstring environmentBlock(const std::vector<std::string>& extra) {
  std::map<std::wstring, std::wstring, NoCase> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
    std::wstring kv = e;
    auto eq = kv.find(L'=', 1);  // names like "=C:" start with '='
    vars[kv.substr(0, eq)] = kv;
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& entry : extra) {
    std::wstring kv = core::WideFromUtf8(entry);
    vars[kv.substr(0, kv.find(L'='))] = kv;
  }
  std::wstring out;
  for (const auto& [name, kv] : vars) out += kv + L'\0';
  out += L'\0';
  return out;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& stderrFile) {
  auto line = platform::windows_impl::commandLine(argv);
  if (!line) throw std::runtime_error(line.error().Message());
  std::wstring block = environmentBlock(env);
  SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  HANDLE err = ::CreateFileW(stderrFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = nul;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // Without a console of its own (no console host process that could outlive it holding its handles).
  bool ok = ::CreateProcessW(nullptr, line->data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS,
                             block.data(), nullptr, &startup, &info);
  DWORD code = ::GetLastError();
  if (err != INVALID_HANDLE_VALUE) ::CloseHandle(err);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!ok) throw std::runtime_error(core::WindowsError("CreateProcessW", argv.empty() ? "" : argv[0], code).Message());
  ::CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
}

Child::~Child() {
  if (!reaped_) {
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
  }
  ::CloseHandle(process_);
}

std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  reaped_ = true;
  if (killed_) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

// A process that has ended already keeps its own exit code.
void Child::Kill() {
  if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) killed_ = ::TerminateProcess(process_, 1);
}

}  // namespace tavrin::testing
