// One instance per mode and user: the first instance creates the named mutex, named after the mode's
// lock and the user's SID; a second start finds that it exists, or is denied access to it (the holder
// runs elevated). Raise requests reach the first instance as the raise message (WM_APP+2) sent to a hidden
// message-only window that the lock keeps on a thread of its own, found by its class and by the lock's
// name as its title.

#include <windows.h>
#include <sddl.h>

#include <future>
#include <thread>
#include <vector>

#include "core/windows.hpp"
#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace tavrin::platform {

namespace {

constexpr UINT raiseMessage = WM_APP + 2;
// How long a start waits for the holder's answer to a raise request.
constexpr UINT answerLimitMs = 2000;
constexpr wchar_t windowClass[] = L"TavrinPlusInstance";

class MutexLock final : public InstanceLock {
 public:
  MutexLock(HANDLE mutex, const std::wstring& name) : mutex_(mutex) {
    auto window = created_.get_future();
    try {
      thread_ = std::thread([this, name] { run(name); });
      window_ = window.get();
    } catch (const std::system_error&) {
      // No thread: this instance simply gets no raise requests.
    }
  }

  ~MutexLock() override { Release(); }

  void Release() override {
    if (thread_.joinable()) {
      if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
      thread_.join();
    }
    if (mutex_) ::CloseHandle(mutex_);
    mutex_ = nullptr;
  }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;


 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MutexLock*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == raiseMessage) return self && self->raise() ? 1 : 0;
    if (message == WM_DESTROY) {
      ::PostQuitMessage(0);
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  void run(const std::wstring& name) {
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSW cls{};
    cls.lpfnWndProc = &MutexLock::windowProc;
    cls.hInstance = module;
    cls.lpszClassName = windowClass;
    ::RegisterClassW(&cls);  // fails harmlessly when a second lock of this process registered it already
    HWND window = ::CreateWindowExW(0, windowClass, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
    created_.set_value(window);
    if (!window) return;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  HANDLE mutex_;
  std::promise<HWND> created_;
  HWND window_ = nullptr;
  std::thread thread_;
};

// The SID of the user the process runs as, as text ("S-1-5-21-…"); empty when it cannot be read.
std::wstring userSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  std::wstring sid;
  wchar_t* text = nullptr;
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
    sid = text;
    ::LocalFree(text);
  }
  ::CloseHandle(token);
  return sid;
}

}  // namespace

std::wstring windows_impl::instanceObjectName(const std::string& name) {
  static const std::wstring sid = userSid();
  std::wstring object = core::WideFromUtf8(name);
  if (!sid.empty()) object += L"-" + sid;
  return object;
}

std::unique_ptr<InstanceLock> TakeInstanceLock(const std::string& name) {
  const std::wstring object = windows_impl::instanceObjectName(name);
  // No security attributes, not initially owned. A mutex that exists means a second start, and so does
  // one that we may not open: its holder runs elevated. A mutex that cannot be created for another
  // reason counts as a first start.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, object.c_str());
  const DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS || (!mutex && err == ERROR_ACCESS_DENIED)) {
    if (mutex) ::CloseHandle(mutex);
    return nullptr;
  }
  return std::make_unique<MutexLock>(mutex, object);
}

bool RaiseInstance(const std::string& name, const std::string& /*windowTitle*/) {
  // The lock's name already picks the instance of this mode; its window needs no finding by title.
  HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, windowClass, windows_impl::instanceObjectName(name).c_str());
  if (!window) return false;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid) ::AllowSetForegroundWindow(pid);
  // The holder answers 1 when it took the request; a hung holder counts as not taking it.
  DWORD_PTR taken = 0;
  return ::SendMessageTimeoutW(window, raiseMessage, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, answerLimitMs, &taken) != 0 &&
         taken == 1;
}

}  // namespace tavrin::platform
