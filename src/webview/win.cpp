// The Windows window host: one top-level window of the class "webview" with a web engine filling its
// client area, the window thread's message loop, the queue of tasks posted to it, and the bridge's calls
// between the engine and native code.

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/windows.hpp"
#include "webview/bridge.hpp"
#include "webview/engine.hpp"

namespace tavrin::webview {

namespace {

constexpr UINT kDrainMessage = WM_APP;  // a batch of queued tasks waits for the window thread
constexpr UINT_PTR kReloadTimer = 1;     // the reload after a crash of the page's process

using QueueRef = std::shared_ptr<Dispatcher::Queue>;

// Sizes are given at 96 dpi and grow with the window's scale.
int scaled(int size, UINT dpi) { return ::MulDiv(size, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

}  // namespace

struct Window::Impl {
  Options opts;
  QueueRef queue = std::make_shared<Dispatcher::Queue>();
  Bridge bridge;
  std::unique_ptr<Engine> engine;
  HWND hwnd = nullptr;
  HBRUSH background = nullptr;  // the class's background brush, when this window registered the class
  bool registered = false;
  bool comReady = false;
  bool quit = false;
  bool ended = false;  // the session's end has been handled
  bool minimised = false;  // the last size message said so
  std::string page;    // the address last navigated to
  std::vector<std::string> scriptNames;  // the bound names of the document script the engine has
  CrashPolicy crashes;
  std::map<UINT_PTR, std::function<void()>> timers;  // After's tasks by their timer's id
  UINT_PTR lastTimer = kReloadTimer;

  Impl(const Options& o, std::unique_ptr<Engine> e) : opts(o), bridge(o.pagePrefix, Dispatcher(queue)), engine(std::move(e)) {}

  ~Impl() {
    bridge.Stop();
    Close(*queue);
    engine.reset();
    if (hwnd) {
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      ::DestroyWindow(hwnd);
    }
    // The class paints with this window's brush: both go, so that a later window registers the class
    // again with a brush that exists.
    if (registered && ::UnregisterClassW(kWindowClass, ::GetModuleHandleW(nullptr)) && background) ::DeleteObject(background);
    if (comReady) ::CoUninitialize();
  }

  void received(const std::string& source, const std::string& text) {
    // Refused calls (another document, not a call) are dropped: nothing in the page waits for them.
    (void)bridge.Receive(source, text, [this](const std::string& answer) {
      if (engine) engine->Answer(answer);
    });
  }

  // An error box over the window, run from the window's own loop (never inside an engine's handler).
  void alert(const std::string& text) const {
    ::MessageBoxW(hwnd, core::WideFromUtf8(text).c_str(), core::WideFromUtf8(opts.title).c_str(), MB_OK | MB_ICONERROR);
  }

  void crashed() {
    auto pause = crashes.Crashed(std::chrono::steady_clock::now());
    if (!pause) {
      alert(kCrashedText);
      return;
    }
    ::SetTimer(hwnd, kReloadTimer, static_cast<UINT>(pause->count()), nullptr);
  }

  // The engine's browser ended: the engine is made anew and the page loaded again; where that fails the
  // player is told, as after repeated crashes.
  void browserExited() {
    if (quit) return;
    if (auto made = engine->Restart(); !made) {
      alert(kCrashedText);
      return;
    }
    if (!page.empty()) engine->Navigate(page);
  }

  // While an element of the page is full screen the window covers its monitor without a frame; then it
  // goes back to where and how it was.
  struct Placement {
    LONG_PTR style = 0;
    WINDOWPLACEMENT place{sizeof(WINDOWPLACEMENT)};
  };
  std::optional<Placement> windowed;

  void fullScreen(bool full) {
    if (full == windowed.has_value()) return;
    if (full) {
      Placement before;
      before.style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
      MONITORINFO monitor{sizeof monitor};
      if (!::GetWindowPlacement(hwnd, &before.place) ||
          !::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
        return;
      windowed = before;
      ::SetWindowLongPtrW(hwnd, GWL_STYLE, before.style & ~WS_OVERLAPPEDWINDOW);
      const RECT& r = monitor.rcMonitor;
      ::SetWindowPos(hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
      return;
    }
    ::SetWindowLongPtrW(hwnd, GWL_STYLE, windowed->style);
    ::SetWindowPlacement(hwnd, &windowed->place);
    ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    windowed.reset();
  }

  void shown(bool visible) {
    if (engine) engine->SetVisible(visible);
  }

  void endSession() {
    if (ended) return;
    ended = true;
    if (opts.onEndSession) opts.onEndSession();
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case kDrainMessage:
        Drain(*queue);
        return 0;
      case WM_CLOSE:
        if (opts.onClose) opts.onClose();
        return 0;  // the window stays
      case WM_SIZE:
        if ((wparam == SIZE_MINIMIZED) != minimised) {
          minimised = wparam == SIZE_MINIMIZED;
          if (opts.onMinimised) opts.onMinimised(minimised);
        }
        if (wparam == SIZE_MINIMIZED) {
          shown(false);
        } else if (engine) {
          RECT client;
          ::GetClientRect(hwnd, &client);
          engine->Resize(client);
          shown(::IsWindowVisible(hwnd));
        }
        return 0;
      case WM_SHOWWINDOW:
        shown(wparam && !::IsIconic(hwnd));
        return 0;
      case WM_MOVE:
      case WM_MOVING:
        if (engine) engine->ParentMoved();
        return message == WM_MOVING ? TRUE : 0;
      case WM_SETFOCUS:
        if (engine) engine->Focus();
        return 0;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const UINT dpi = ::GetDpiForWindow(hwnd);
        info->ptMinTrackSize.x = scaled(opts.minWidth, dpi);
        info->ptMinTrackSize.y = scaled(opts.minHeight, dpi);
        return 0;
      }
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_TIMER: {
        ::KillTimer(hwnd, wparam);
        if (wparam == kReloadTimer) {
          if (engine && !page.empty()) engine->Navigate(page);
          return 0;
        }
        auto timer = timers.find(wparam);
        if (timer == timers.end()) return 0;
        auto task = std::move(timer->second);
        timers.erase(timer);
        if (!quit) task();
        return 0;
      }
      case WM_QUERYENDSESSION:
        return TRUE;  // the launcher never holds up a log-off
      case WM_ENDSESSION:
        // The process may be ended as soon as this returns: the program finishes its work here.
        if (wparam) {
          endSession();
          quit = true;
          Close(*queue);
          ::PostQuitMessage(0);
        }
        return 0;
      default:
        break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }

  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      auto* self = static_cast<Impl*>(create->lpCreateParams);
      self->hwnd = window;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
  }

  core::Result<void> createWindow() {
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    background = ::CreateSolidBrush(RGB((opts.background >> 16) & 0xff, (opts.background >> 8) & 0xff, opts.background & 0xff));
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &Impl::proc;
    cls.hInstance = module;
    cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = background;
    cls.lpszClassName = kWindowClass;
    cls.hIcon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    cls.hIconSm = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                  ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    if (!cls.hIcon) cls.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    registered = ::RegisterClassExW(&cls) != 0;
    if (!registered) {
      const DWORD error = ::GetLastError();
      ::DeleteObject(background);
      background = nullptr;
      // A window of this process that still exists holds the class, with its own brush.
      if (error != ERROR_CLASS_ALREADY_EXISTS) return core::Failf("the window class could not be registered (error {})", error);
    }

    // Centred on the primary screen's work area, at the size scaled for that screen.
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const UINT dpi = ::GetDpiForSystem();
    const int width = scaled(opts.width, dpi), height = scaled(opts.height, dpi);
    const int x = work.left + std::max(0, static_cast<int>(work.right - work.left) - width) / 2;
    const int y = work.top + std::max(0, static_cast<int>(work.bottom - work.top) - height) / 2;
    // Created hidden: shown here at once, before the engine starts, or later by the start, or never (the tray).
    if (!::CreateWindowExW(0, kWindowClass, core::WideFromUtf8(opts.title).c_str(), WS_OVERLAPPEDWINDOW, x, y, width, height,
                           nullptr, nullptr, module, this))
      return core::Failf("the window could not be created (error {})", ::GetLastError());
    if (opts.onWindow) opts.onWindow(hwnd);
    if (opts.shown) {
      ::ShowWindow(hwnd, SW_SHOWNORMAL);
      ::UpdateWindow(hwnd);  // painted with the class's brush now, not when the engine lets the loop run
    }
    return {};
  }
};

core::Result<std::unique_ptr<Window>> CreateWithEngine(const Options& opts, std::unique_ptr<Engine> engine) {
  auto d = std::make_unique<Window::Impl>(opts, std::move(engine));
  // The engine's objects live in this thread's single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) return core::Failf("COM did not start on the window thread (HRESULT 0x{:08X})", static_cast<unsigned>(com));
  d->comReady = true;
  if (auto made = d->createWindow(); !made) return core::Fail(made.error());
  d->queue->wake = [hwnd = d->hwnd] { ::PostMessageW(hwnd, kDrainMessage, 0, 0); };

  Window::Impl* self = d.get();
  EngineEvents events{
      .message = [self](const std::string& source, const std::string& text) { self->received(source, text); },
      .crashed = [self] { self->crashed(); },
      .browserExited = [self] { self->browserExited(); },
      .fullScreen = [self](bool full) { self->fullScreen(full); },
      .later = Dispatcher(d->queue),
  };
  if (auto created = d->engine->Create(d->hwnd, d->opts, std::move(events)); !created) return core::Fail(created.error());
  RECT client;
  ::GetClientRect(d->hwnd, &client);
  d->engine->Resize(client);
  return std::make_unique<Window>(std::move(d));
}

core::Result<std::unique_ptr<Window>> Window::Create(const Options& opts) { return CreateWithEngine(opts, NewWebView2()); }

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

Dispatcher Window::Dispatch() const { return Dispatcher(impl_->queue); }

core::Result<void> Window::Bind(const std::string& name, Handler handler, const std::string& lane) {
  return impl_->bridge.Bind(name, std::move(handler), lane);
}

// The page's script, with every name bound so far, is given to the engine once before the page loads.
void Window::Navigate(const std::string& url) {
  impl_->page = url;
  if (impl_->scriptNames != impl_->bridge.Names()) {
    const std::string script = MessengerScript(impl_->opts.pagePrefix) + "\n" + PageScript(impl_->opts.pagePrefix, impl_->bridge.Names());
    if (auto set = impl_->engine->SetDocumentScript(script); !set) {
      impl_->alert(std::string(kEngineFailure) + "\n" + set.error().Message());
      return;
    }
    impl_->scriptNames = impl_->bridge.Names();
  }
  impl_->engine->Navigate(url);
}

void Window::Eval(const std::string& script) { impl_->engine->Eval(script); }

void Window::After(std::chrono::milliseconds pause, std::function<void()> task) {
  const UINT_PTR id = ++impl_->lastTimer;
  if (::SetTimer(impl_->hwnd, id, static_cast<UINT>(pause.count()), nullptr)) impl_->timers.emplace(id, std::move(task));
}

void Window::Run() {
  MSG msg;
  while (!impl_->quit && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  Close(*impl_->queue);
}

void Window::Terminate() {
  impl_->quit = true;
  Close(*impl_->queue);  // nothing queued from now on runs, not even the rest of the current batch
  ::PostQuitMessage(0);
}

void* Window::Native() const { return impl_->hwnd; }

}  // namespace tavrin::webview
