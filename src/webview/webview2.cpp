// The WebView2 engine: the loader the program carries, the runtime check, and Microsoft's documented
// flow (environment, controller, settings, events) inside the host's window. Every call's HRESULT is
// checked; the engine's objects live on the window thread's single-threaded apartment.

#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <memory>
#include <vector>

#include "core/files.hpp"
#include "core/path.hpp"
#include "core/sha256.hpp"
#include "core/windows.hpp"
#include "webview/bridge.hpp"
#include "webview/engine.hpp"

namespace tavrin::webview {

using Microsoft::WRL::ComPtr;

const char* const kEngineFailure = "WebView2 не запустился. Переустановите компонент WebView2 Runtime.";

namespace {

// ---- The loader ------------------------------------------------------------------------------------

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
  HMODULE module = nullptr;
  CreateEnvironment create = nullptr;
  BrowserVersion version = nullptr;
};
Loader loader;

std::string hresult(HRESULT hr) { return fmt::format("HRESULT 0x{:08X}", static_cast<unsigned>(hr)); }

core::Error broken(const std::string& detail) { return core::Error(fmt::format("{}\n{}", kEngineFailure, detail)); }

// The loader DLL travels inside the program (resource "WEBVIEW2LOADER") so that the program stays one
// file that updates and rolls back whole. It is written beside the engine's data, under a name of its
// checksum, in two steps, and loaded only while its bytes have that checksum.
core::Result<fs::path> loaderFile(const fs::path& dataDir) {
  HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(self, L"WEBVIEW2LOADER", MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL loaded = found ? ::LoadResource(self, found) : nullptr;
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return core::Fail(broken("the program carries no WebView2 loader"));
  const std::string_view carried(static_cast<const char*>(bytes), ::SizeofResource(self, found));
  const std::string sum = core::Sha256Hex(carried);
  const fs::path file = dataDir / core::PathFromUtf8("WebView2Loader-" + sum.substr(0, 16) + ".dll");
  if (auto kept = core::Sha256File(file); kept && *kept == sum) return file;
  if (auto made = core::MakeDirs(dataDir); !made) return core::Fail(broken(made.error().Message()));
  if (auto written = core::WriteFileAtomic(file, carried); !written) return core::Fail(broken(written.error().Message()));
  if (auto kept = core::Sha256File(file); !kept || *kept != sum)
    return core::Fail(broken(core::Utf8FromPath(file) + ": the written loader does not match the program's"));
  return file;
}

core::Result<void> loadLoader(const fs::path& dataDir) {
  if (loader.module) return {};
  auto file = loaderFile(dataDir);
  if (!file) return core::Fail(file.error());
  // Only the loader's own folder and System32 are searched for what it needs.
  HMODULE module = ::LoadLibraryExW(file->c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module)
    return core::Fail(broken(fmt::format("{}: the WebView2 loader could not be loaded (error {})", core::Utf8FromPath(*file), ::GetLastError())));
  auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  auto version = reinterpret_cast<BrowserVersion>(reinterpret_cast<void*>(::GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!create || !version) {
    ::FreeLibrary(module);
    return core::Fail(broken("the WebView2 loader lacks its functions"));
  }
  loader = {module, create, version};
  return {};
}

// The runtime is installed when one of its registration keys opens, or when the loader finds one.
bool runtimeInstalled() {
  constexpr wchar_t kClient[] = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::pair<HKEY, std::wstring> keys[] = {
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + kClient},
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kClient},
      {HKEY_CURRENT_USER, std::wstring(L"SOFTWARE\\") + kClient},
  };
  for (const auto& [root, path] : keys) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      ::RegCloseKey(key);
      return true;
    }
  }
  LPWSTR version = nullptr;
  const HRESULT hr = loader.version(nullptr, &version);
  const bool found = SUCCEEDED(hr) && version;
  if (version) ::CoTaskMemFree(version);
  return found;
}

// The page's colour as the engine takes it: opaque.
COREWEBVIEW2_COLOR engineColour(std::uint32_t rgb) {
  return {255, static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb)};
}

// ---- Event handlers ----------------------------------------------------------------------------------

// The engine's handler interfaces differ only in Invoke's parameters: one class gives each the IUnknown
// plumbing around a function.
template <class Interface, class Invoke>
class Callback;

template <class Interface, class... Args>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
 public:
  Callback(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  const IID& iid_;
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{0};
};

// A new handler, owned by the returned pointer: it starts with no reference and the pointer takes the
// first (mingw-w64's ComPtr::Attach adds a reference where Microsoft's takes one over, so it is not used).
template <class Interface, class Fn>
ComPtr<Interface> handler(const IID& iid, Fn fn) {
  using Type = Callback<Interface, decltype(&Interface::Invoke)>;
  return ComPtr<Interface>(new Type(iid, std::move(fn)));
}

// A string the engine handed over, in UTF-8; the engine's copy is freed.
std::string take(LPWSTR text) {
  if (!text) return "";
  std::string utf8 = core::Utf8FromWide(text);
  ::CoTaskMemFree(text);
  return utf8;
}

// What a completion handler reports to the call that waits for it. The handler shares it with that call,
// so one that runs after the call gave up finds it abandoned and undoes what it was given.
template <class T>
struct Awaited {
  bool finished = false;
  bool abandoned = false;
  HRESULT outcome = E_PENDING;
  T value;
};

// ---- The engine --------------------------------------------------------------------------------------

class WebView2 final : public Engine {
 public:
  // How long creation may take in all, and how long a failed creation is tried again (the engine of a
  // build that just ended may still hold the data folder).
  std::chrono::milliseconds createLimit = std::chrono::seconds(60);
  std::chrono::milliseconds retryFor = std::chrono::seconds(8);
  std::chrono::milliseconds retryPause = std::chrono::milliseconds(500);
  // How long the engine may take to confirm a document script.
  std::chrono::milliseconds scriptLimit = std::chrono::seconds(30);

  ~WebView2() override { drop(); }

  core::Result<void> Create(HWND window, const Options& opts, EngineEvents events) override {
    window_ = window;
    visible_ = ::IsWindowVisible(window) && !::IsIconic(window);
    opts_ = opts;
    events_ = std::move(events);
    return create();
  }

  core::Result<void> Restart() override {
    drop();
    if (auto made = create(); !made) return made;
    RECT client;
    ::GetClientRect(window_, &client);
    Resize(client);
    SetVisible(visible_);
    if (script_.empty()) return {};
    return SetDocumentScript(std::string(script_));
  }

  void Resize(const RECT& client) override {
    if (controller_) controller_->put_Bounds(client);
  }

  void SetVisible(bool visible) override {
    visible_ = visible;
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }

  void ParentMoved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void Focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // The engine gives a script's id only through its completion handler: the new script is added and its
  // id waited for, then the one it replaces is removed, so that a document never runs both.
  core::Result<void> SetDocumentScript(const std::string& script) override {
    if (!view_) return core::Failf("the web view is gone");
    auto added = std::make_shared<Awaited<std::wstring>>();
    auto done = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [added, view = view_](HRESULT hr, LPCWSTR id) -> HRESULT {
          if (added->abandoned) {
            if (SUCCEEDED(hr) && id) view->RemoveScriptToExecuteOnDocumentCreated(id);
            return S_OK;
          }
          added->outcome = SUCCEEDED(hr) && !id ? E_UNEXPECTED : hr;
          if (SUCCEEDED(added->outcome)) added->value = id;
          added->finished = true;
          return S_OK;
        });
    HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(core::WideFromUtf8(script).c_str(), done.Get());
    if (FAILED(hr)) return core::Failf("the page's script was not taken ({})", hresult(hr));
    pump(std::chrono::steady_clock::now() + scriptLimit, [&] { return added->finished; });
    if (!added->finished) {
      added->abandoned = true;
      return core::Failf("the page's script was not confirmed in time");
    }
    if (FAILED(added->outcome)) return core::Failf("the page's script was not taken ({})", hresult(added->outcome));
    if (!scriptId_.empty()) view_->RemoveScriptToExecuteOnDocumentCreated(scriptId_.c_str());
    scriptId_ = added->value;
    script_ = script;
    return {};
  }

  void Navigate(const std::string& url) override {
    if (view_) view_->Navigate(core::WideFromUtf8(url).c_str());
  }

  void Eval(const std::string& script) override {
    if (view_) view_->ExecuteScript(core::WideFromUtf8(script).c_str(), ignoredResult().Get());
  }

  void Answer(const std::string& json) override {
    if (view_) view_->PostWebMessageAsJson(core::WideFromUtf8(json).c_str());
  }

 private:
  // Runs the window thread's messages until `done` or the deadline. A quit request met on the way is
  // put back for the window's own loop.
  template <class Done>
  static void pump(std::chrono::steady_clock::time_point deadline, Done done) {
    bool quit = false;
    int code = 0;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          quit = true;
          code = static_cast<int>(msg.wParam);
          continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
    if (quit) ::PostQuitMessage(code);
  }

  core::Result<void> create() {
    const auto deadline = std::chrono::steady_clock::now() + createLimit;
    const auto retryUntil = std::chrono::steady_clock::now() + retryFor;
    for (;;) {
      HRESULT hr = createOnce(deadline);
      if (SUCCEEDED(hr)) break;
      // The runtime's files are gone while its registration stayed (an uninstall that left its key).
      if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return core::Fail(core::Error::Coded(kNoRuntime, fmt::format("the WebView2 runtime is not installed ({})", hresult(hr))));
      if (std::chrono::steady_clock::now() + retryPause >= std::min(retryUntil, deadline))
        return core::Failf("the web view could not be created ({})", hresult(hr));
      pump(std::chrono::steady_clock::now() + retryPause, [] { return false; });
    }
    if (auto set = configure(); !set) {
      drop();
      return set;
    }
    return {};
  }

  // Closes the controller (its handlers go with it) and lets go of the engine's objects.
  void drop() {
    if (controller_) controller_->Close();
    view_.Reset();
    controller_.Reset();
    scriptId_.clear();
  }

  // The controller in the window, in the page's colour from its first frame where the runtime takes the
  // colour with the creation's options; an older runtime gets it as soon as the controller exists.
  static HRESULT createController(ICoreWebView2Environment* env, HWND window, COREWEBVIEW2_COLOR colour,
                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    ComPtr<ICoreWebView2Environment10> env10;
    ComPtr<ICoreWebView2ControllerOptions> options;
    ComPtr<ICoreWebView2ControllerOptions3> options3;
    if (SUCCEEDED(env->QueryInterface(IID_ICoreWebView2Environment10, reinterpret_cast<void**>(env10.GetAddressOf()))) &&
        SUCCEEDED(env10->CreateCoreWebView2ControllerOptions(&options)) && options &&
        SUCCEEDED(options->QueryInterface(IID_ICoreWebView2ControllerOptions3, reinterpret_cast<void**>(options3.GetAddressOf()))) &&
        SUCCEEDED(options3->put_DefaultBackgroundColor(colour)))
      return env10->CreateCoreWebView2ControllerWithOptions(window, options.Get(), done);
    return env->CreateCoreWebView2Controller(window, done);
  }

  // One attempt: the environment, then the controller in the window. The handlers share the attempt's
  // state, so one that runs after the attempt was given up finds it abandoned and closes what it made.
  HRESULT createOnce(std::chrono::steady_clock::time_point deadline) {
    auto attempt = std::make_shared<Awaited<ComPtr<ICoreWebView2Controller>>>();
    auto created = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, [attempt](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
          if (attempt->abandoned) {
            if (SUCCEEDED(hr) && controller) controller->Close();
            return S_OK;
          }
          attempt->outcome = SUCCEEDED(hr) && !controller ? E_UNEXPECTED : hr;
          attempt->value = controller;
          attempt->finished = true;
          return S_OK;
        });
    auto environment = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [attempt, created, window = window_, colour = engineColour(opts_.background)](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
          if (attempt->abandoned) return S_OK;
          if (SUCCEEDED(hr) && env) hr = createController(env, window, colour, created.Get());
          if (FAILED(hr) || !env) {
            attempt->outcome = FAILED(hr) ? hr : E_UNEXPECTED;
            attempt->finished = true;
          }
          return S_OK;
        });
    const std::wstring data = opts_.dataDir.wstring();
    HRESULT hr = loader.create(nullptr, data.c_str(), nullptr, environment.Get());
    if (FAILED(hr)) return hr;
    pump(deadline, [&] { return attempt->finished; });
    if (!attempt->finished) {
      attempt->abandoned = true;
      return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    if (SUCCEEDED(attempt->outcome)) controller_ = attempt->value;
    return attempt->outcome;
  }

  // Hands a task to the window thread, to run after the handler that asks for it has returned.
  void later(std::function<void()> task) {
    if (events_.later) events_.later(std::move(task));
  }

  // The top document shows the page alone, a frame the page or the frames' origin: any other navigation
  // is cancelled before a request leaves. A link the player followed in the top document opens in the
  // browser.
  HRESULT guardNavigation(ICoreWebView2NavigationStartingEventArgs* args, bool top) {
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri))) return args->put_Cancel(TRUE);
    const std::string url = take(uri);
    if (top ? IsPageAddress(opts_.pagePrefix, url) : MayLoad(opts_.pagePrefix, opts_.frameOrigin, url)) return S_OK;
    const HRESULT cancelled = args->put_Cancel(TRUE);
    BOOL user = FALSE;
    if (top && SUCCEEDED(args->get_IsUserInitiated(&user)) && user && opts_.onLeave)
      later([leave = opts_.onLeave, url] { leave(url); });
    return cancelled;
  }

  core::Result<void> configure() {
    HRESULT hr = controller_->get_CoreWebView2(&view_);
    if (FAILED(hr) || !view_) return core::Failf("the web view has no content ({})", hresult(hr));
    if (FAILED(hr = controller_->put_IsVisible(visible_ ? TRUE : FALSE))) return core::Failf("the web view's visibility ({})", hresult(hr));

    // The page's colour until the page paints, and between navigations, instead of white.
    ComPtr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(controller2.GetAddressOf()))) &&
        FAILED(hr = controller2->put_DefaultBackgroundColor(engineColour(opts_.background))))
      return core::Failf("the web view's background ({})", hresult(hr));

    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(hr = view_->get_Settings(&settings)) || !settings) return core::Failf("the web view's settings ({})", hresult(hr));
    const std::pair<const char*, HRESULT> set[] = {
        {"developer tools", settings->put_AreDevToolsEnabled(opts_.debug)},
        {"context menus", settings->put_AreDefaultContextMenusEnabled(opts_.debug)},
        {"status bar", settings->put_IsStatusBarEnabled(FALSE)},
        {"zoom control", settings->put_IsZoomControlEnabled(FALSE)},
    };
    for (const auto& [what, result] : set)
      if (FAILED(result)) return core::Failf("the web view's setting of {} ({})", what, hresult(result));
    // An older runtime without the accelerator keys' setting keeps them: only a refusal of the setting
    // itself is an error.
    ComPtr<ICoreWebView2Settings3> settings3;
    if (!opts_.debug &&
        SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.GetAddressOf()))) &&
        FAILED(hr = settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE)))
      return core::Failf("the web view's setting of accelerator keys ({})", hresult(hr));

    EventRegistrationToken token;
    hr = view_->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT { return guardNavigation(args, true); })
            .Get(),
        &token);
    if (FAILED(hr)) return core::Failf("the navigation guard ({})", hresult(hr));
    hr = view_->add_FrameNavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT { return guardNavigation(args, false); })
            .Get(),
        &token);
    if (FAILED(hr)) return core::Failf("the frames' navigation guard ({})", hresult(hr));
    // No new windows: the address goes to onLeave, which opens what may be opened.
    hr = view_->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              const HRESULT handled = args->put_Handled(TRUE);
              LPWSTR uri = nullptr;
              const bool known = SUCCEEDED(args->get_Uri(&uri));
              if (std::string url = take(uri); known && opts_.onLeave) later([leave = opts_.onLeave, url] { leave(url); });
              return handled;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return core::Failf("the new-window guard ({})", hresult(hr));
    // No permission is ever granted (camera, location, notifications, ...).
    hr = view_->add_PermissionRequested(
        handler<ICoreWebView2PermissionRequestedEventHandler>(
            IID_ICoreWebView2PermissionRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
              return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            })
            .Get(),
        &token);
    if (FAILED(hr)) return core::Failf("the permission guard ({})", hresult(hr));
    // Nothing is ever saved to the player's disk.
    ComPtr<ICoreWebView2_4> view4;
    if (FAILED(hr = view_->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.GetAddressOf()))))
      return core::Failf("the web view cannot refuse downloads ({})", hresult(hr));
    hr = view4->add_DownloadStarting(
        handler<ICoreWebView2DownloadStartingEventHandler>(
            IID_ICoreWebView2DownloadStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
              const HRESULT cancelled = args->put_Cancel(TRUE);
              args->put_Handled(TRUE);
              ComPtr<ICoreWebView2DownloadOperation> download;
              LPWSTR uri = nullptr;
              const bool known = SUCCEEDED(args->get_DownloadOperation(&download)) && download && SUCCEEDED(download->get_Uri(&uri));
              if (std::string url = take(uri); known && opts_.onDownload) later([refused = opts_.onDownload, url] { refused(url); });
              return cancelled;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return core::Failf("the download guard ({})", hresult(hr));
    // Messages from the top document only; the bridge checks where it lies.
    hr = view_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              LPWSTR source = nullptr, text = nullptr;
              if (FAILED(args->get_Source(&source))) return S_OK;
              const std::string from = take(source);
              if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
              if (events_.message) events_.message(from, take(text));
              return S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return core::Failf("the bridge's messages ({})", hresult(hr));
    // The page's renderer ended: the host loads the page again. A renderer that does not answer is
    // reported every few seconds while it hangs and may come back: it is waited for. The browser's end
    // takes every view with it: the engine is made anew. A frame's renderer is the frame's own business.
    hr = view_->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind;
              if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
              if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && events_.crashed)
                later(events_.crashed);
              else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && events_.browserExited)
                later(events_.browserExited);
              return S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return core::Failf("the crash handler ({})", hresult(hr));
    // The engine fills only its view with an element that goes full screen: the window follows.
    hr = view_->add_ContainsFullScreenElementChanged(
        handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
            IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler,
            [this](ICoreWebView2* view, IUnknown*) -> HRESULT {
              BOOL full = FALSE;
              if (SUCCEEDED(view->get_ContainsFullScreenElement(&full)) && events_.fullScreen)
                later([fullScreen = events_.fullScreen, full] { fullScreen(full != FALSE); });
              return S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return core::Failf("the full-screen handler ({})", hresult(hr));
    return {};
  }

  static ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> ignoredResult() {
    return handler<ICoreWebView2ExecuteScriptCompletedHandler>(IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                                               [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
  }

  HWND window_ = nullptr;
  Options opts_;
  EngineEvents events_;
  bool visible_ = true;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::wstring scriptId_;
  std::string script_;  // the document script, set again when the engine is made anew
};

}  // namespace

std::unique_ptr<Engine> NewWebView2() { return std::make_unique<WebView2>(); }

std::string MessengerScript(const std::string& pagePrefix) {
  std::string s = R"JS((() => {
  const prefix = %PREFIX%;
  if (window.top !== window || !location.href.startsWith(prefix) || !window.chrome || !window.chrome.webview) return;
  if (Object.getOwnPropertyDescriptor(window, '__tavrin_messenger')) return;
  Object.defineProperty(window, '__tavrin_messenger', { value: true, enumerable: false, configurable: false, writable: false });
  const webview = window.chrome.webview;
  window.addEventListener('tavrin-bridge-call', e => { if (typeof e.detail === 'string') webview.postMessage(e.detail); });
  webview.addEventListener('message', e =>
    window.dispatchEvent(new CustomEvent('tavrin-bridge-answer', { detail: JSON.stringify(e.data) })));
})();)JS";
  const std::string marker = "%PREFIX%";
  s.replace(s.find(marker), marker.size(), core::Dump(core::Json(pagePrefix)));
  return s;
}

core::Result<void> Available(const fs::path& dataDir) {
  if (auto loaded = loadLoader(dataDir); !loaded) return loaded;
  if (!runtimeInstalled()) return core::Fail(core::Error::Coded(kNoRuntime, "the WebView2 runtime is not installed"));
  return {};
}

void ClearEngineEnvironment(bool /*automation*/) {
  // Every WEBVIEW2_* variable changes the engine: its command line (a remote-debugging port), its
  // browser, its data folder, a script debugger. None is taken from the environment.
  std::vector<std::wstring> names;
  if (LPWCH block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      std::wstring_view text(entry);
      const auto equals = text.find(L'=', 1);
      std::wstring name(text.substr(0, equals));
      if (name.size() >= 9 && ::CompareStringOrdinal(name.c_str(), 9, L"WEBVIEW2_", 9, TRUE) == CSTR_EQUAL)
        names.push_back(std::move(name));
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& name : names) ::SetEnvironmentVariableW(name.c_str(), nullptr);
}

}  // namespace tavrin::webview
