// A stand-in for Microsoft's WebView2 runtime and loader, for tests of the Windows program under Wine;
// never shipped. The test build of the program carries this DLL where the product carries Microsoft's
// loader: it exports the loader's two functions and hands out objects that implement the SDK's
// interfaces (derived from WebView2.h, so the vtables are Microsoft's). Behind them, real Chromium runs
// on the Linux side: every call travels as one line of JSON over a loopback socket to the relay
// (relay.mjs), which drives Chromium over the DevTools protocol.
//
// It keeps Microsoft's documented contract where the program can break it, and reports each breach as a
// line naming the method, in the file that TAVRIN_WEBVIEW2_STANDIN_REPORT names (a test fails on any):
// - completions and events arrive later, through the creating thread's message queue, never inside the
//   call that caused them;
// - every call comes from the thread that created the environment (others get RPC_E_WRONG_THREAD);
// - strings handed out are allocated with CoTaskMemAlloc and each must be freed once (a malloc spy
//   watches the frees); every reference handed out must be released, every controller closed;
// - a method the program has no business calling answers E_NOTIMPL;
// - an event's arguments changed after its handlers returned change nothing.
//
// Settings, from the environment:
//   TAVRIN_WEBVIEW2_STANDIN_RELAY   "127.0.0.1:<port>" of the relay; without it there is no runtime
//   TAVRIN_WEBVIEW2_STANDIN_FAIL    "environment=<HRESULT>" (returned by the creation call itself) or
//                                   "controller=<HRESULT>" (the controller's completion fails with it)
//   TAVRIN_WEBVIEW2_STANDIN_REPORT  the file that receives the breaches (appended)

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// ---- Text ----------------------------------------------------------------------------------------------

std::string utf8(const wchar_t* wide) {
  // A null and an empty argument both give an empty string, so callers that must tell them apart
  // test the pointer first (ExecuteScript does). Navigate does not need to: null becomes "", which
  // has no colon and is refused.
  if (!wide || !*wide) return "";
  // With a length of -1 the count includes the terminating zero: L"ab" gives n = 3 and a string of
  // size 2. A failed conversion gives 0 and so an empty string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  // This call writes n bytes, one more than the string's size. The last one is the zero, which
  // lands on the terminator that std::string keeps behind its characters.
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Here the length is passed, so no terminator is counted: "ab" gives n = 2. The empty text returns
// early because MultiByteToWideChar treats a length of 0 as an error.
std::wstring wide(const std::string& text) {
  if (text.empty()) return L"";
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// An unset variable and an empty one look the same to callers, which test the result with empty().
std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// ---- Breaches ------------------------------------------------------------------------------------------

std::mutex reportMu;

// The file is opened, appended to and closed for each line, so a breach is on record even if the
// process dies right after. Callers may hold stringsMu or objectsMu while they report (PreFree and
// reportLeftovers do), so nothing in here may take either of them; reportMu comes last in the
// order.
void report(const std::string& line) {
  std::lock_guard lock(reportMu);
  std::fprintf(stderr, "webview2 stand-in: %s\n", line.c_str());
  const std::string file = setting("TAVRIN_WEBVIEW2_STANDIN_REPORT");
  if (file.empty()) return;
  // FILE_APPEND_DATA without general write access makes each write go to the end of the file, and
  // OPEN_ALWAYS creates the file at the first breach. The share flags let a test read the file, or
  // another process append to it, meanwhile.
  HANDLE h = ::CreateFileW(wide(file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(h);
}

// Reports the method and leaves its out parameters untouched. The thread is not checked here, so
// such a call gives the same answer from any thread.
HRESULT unimplemented(const char* method) {
  report(std::string(method) + ": not implemented by the stand-in (a call the program did not make before)");
  return E_NOTIMPL;
}

// The answer of methods that need a live controller once Close has run.
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// ---- Strings handed out --------------------------------------------------------------------------------

// Which strings the program holds, by address, and which method gave each; the spy sees every free.
std::mutex stringsMu;
// give() adds an entry, FreeSpy::PreFree takes it out at the free, and reportLeftovers reports
// what is still in here at the end, under the name of the method that gave the string.
std::map<void*, std::string> heldStrings;
std::set<void*> givenStrings;  // every string ever handed out, to tell a double free

class FreeSpy final : public IMallocSpy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMallocSpy)) {
      *out = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The spy is a global object that no count destroys, so the counts are fixed numbers above zero.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
  void* STDMETHODCALLTYPE PostAlloc(void* p) override { return p; }
  void* STDMETHODCALLTYPE PreFree(void* p, BOOL) override {
    std::lock_guard lock(stringsMu);
    // The erase comes first and tells three cases apart. An address that is held is a first free
    // and passes silently; one that is not held but was given before counts as a second free; any
    // other address belongs to someone else and is ignored. When the allocator reuses an address
    // for a new string, give() enters it as held again.
    if (heldStrings.erase(p) == 0 && givenStrings.contains(p)) report("CoTaskMemFree: a string from the stand-in freed twice");
    return p;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  // The block that COM is to reallocate goes back through `out` and the size as the result; both
  // stay as the caller asked.
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* p, SIZE_T size, void** out, BOOL) override {
    *out = p;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* p, BOOL) override { return p; }
  void* STDMETHODCALLTYPE PreGetSize(void* p, BOOL) override { return p; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* p, BOOL) override { return p; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}
};
FreeSpy spy;

// A string for an out parameter: the caller frees it with CoTaskMemFree.
LPWSTR give(const std::string& text, const char* method) {
  const std::wstring w = wide(text);
  // One more character than the text for the terminator: "ab" takes 3 characters, 6 bytes with
  // Windows' two-byte wchar_t.
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  std::copy(w.begin(), w.end(), out);
  out[w.size()] = L'\0';
  // The address is recorded before the caller gets to see it, so a free of this string cannot
  // arrive ahead of its entry.
  std::lock_guard lock(stringsMu);
  heldStrings[out] = method;
  givenStrings.insert(out);
  return out;
}

// An out parameter's answer: E_POINTER without one.
template <class T, class V>
HRESULT answer(T* out, const V& value) {
  // The value may be of another type than the parameter: a C++ bool becomes a BOOL of 0 or 1 in
  // the assignment below.
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

HRESULT giveTo(LPWSTR* out, const std::string& text, const char* method) {
  // Tested before give() allocates; otherwise a string that nobody received would be reported as
  // never freed.
  if (!out) return E_POINTER;
  *out = give(text, method);
  return S_OK;
}

// ---- The creating thread -------------------------------------------------------------------------------

// The thread that created the first environment: every later call must come from it. Work for it (the
// relay's answers and events) waits in a queue that a message-only window of that thread drains, so that
// it runs from the thread's own message loop.
DWORD uiThread = 0;
// Created together with uiThread by the first CreateCoreWebView2EnvironmentWithOptions call and
// kept for the life of the process. later() depends on it, so nothing may be queued before that.
HWND queueWindow = nullptr;
std::mutex queueMu;
std::deque<std::function<void()>> queued;
// A private message from the WM_APP range; later() and queueProc must agree on it.
constexpr UINT kRunQueued = WM_APP + 17;

// Windows calls this on the thread that owns queueWindow, when that thread's message loop
// dispatches the message. That is how relay answers and events get from the reader thread to the
// creating thread.
LRESULT CALLBACK queueProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRunQueued) return ::DefWindowProcW(window, message, wparam, lparam);
  // The waiting tasks are swapped out and run without the lock, because a task may call later()
  // itself, which takes queueMu. One message can drain several tasks: after two quick later()
  // calls the first message runs both, and the second finds an empty queue and does nothing.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queueMu);
    batch.swap(queued);
  }
  for (auto& task : batch) task();
  return 0;
}

// May be called from any thread: the reader thread uses it for each message, the creating thread
// for failures that must not arrive inside the current call.
void later(std::function<void()> task) {
  {
    // The task is in the queue before the message is posted, so the message cannot find the queue
    // without it. The lock is let go before posting.
    std::lock_guard lock(queueMu);
    queued.push_back(std::move(task));
  }
  ::PostMessageW(queueWindow, kRunQueued, 0, 0);
}

// Only reports and answers false; turning that into RPC_E_WRONG_THREAD is the caller's part, done
// by ENTER in the methods.
bool onThread(const char* method) {
  if (::GetCurrentThreadId() == uiThread) return true;
  report(std::string(method) + ": called from a thread other than the one that created the environment");
  return false;
}

// Every stand-in method starts with the thread rule; `method` names it from then on.
#define ENTER(name)                                 \
  [[maybe_unused]] const char* const method = name; \
  if (!onThread(method)) return RPC_E_WRONG_THREAD

// ---- References ----------------------------------------------------------------------------------------

// Every object handed out, with the references the program holds. Objects are never freed (a test's
// process is short): a release past zero is then a breach seen, not a crash.
class Counted;
std::mutex objectsMu;
std::vector<Counted*> objects;

// The count starts at 0, since making an object gives the program no reference. handOut raises it
// to 1 for the caller. Objects passed to a handler (event arguments, a new controller or
// environment) arrive with 0, so the program must AddRef what it wants to keep and release it
// later.
class Counted {
 public:
  explicit Counted(const char* name) : name_(name) {
    std::lock_guard lock(objectsMu);
    objects.push_back(this);
  }
  virtual ~Counted() = default;
  ULONG addRef() { return static_cast<ULONG>(++refs_); }
  ULONG release() {
    // A release at 0 is reported and the count stays at 0. For example handOut gives 1, the first
    // Release gives 0, and a second Release is reported as one too many. Because the object still
    // exists, its name can still be read for the report.
    if (refs_ <= 0) {
      report(std::string(name_) + "::Release: released more often than referenced");
      return 0;
    }
    return static_cast<ULONG>(--refs_);
  }
  long refs() const { return refs_; }
  const char* name() const { return name_; }

 private:
  const char* name_;
  long refs_ = 0;
};

// The IUnknown of a stand-in object whose most derived interface is `Top`, answering for every interface
// in `Chain` (Top's bases, from IUnknown's child up).
template <class Top, const IID*... Chain>
class Object : public Top, public Counted {
 public:
  explicit Object(const char* name) : Counted(name) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // The same `Top` pointer serves each interface in `Chain`, as these inherit from one another
    // in a single line: asking a View for ICoreWebView2_3 yields its ICoreWebView2_4 pointer. An
    // interface whose id is left out of `Chain` is answered with E_NOINTERFACE even though the
    // class derives from it.
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, *Chain) || ...)) {
      *out = static_cast<Top*>(this);
      // As COM requires, a successful query hands out a reference of its own that the program must
      // release.
      addRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
};

// Hands an object to an out parameter, with a reference for the caller.
template <class I, class O>
HRESULT handOut(O* object, I** out) {
  // Tested before the count goes up, so a call without an out parameter leaves no reference
  // behind.
  if (!out) return E_POINTER;
  object->addRef();
  *out = object;
  return S_OK;
}

// A handler of the program's own, held by the stand-in while it may still call it.
template <class H>
class Held {
 public:
  Held() = default;
  // Null is allowed and takes no reference; completions test the holder before calling, as the
  // program may pass no handler.
  explicit Held(H* h) : h_(h) {
    if (h_) h_->AddRef();
  }
  // Each copy takes a reference of its own. The copies matter: the handlers are captured in
  // std::function objects, which must be copyable, and each copy releases exactly the reference it
  // took.
  Held(const Held& o) : Held(o.h_) {}
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (h_) h_->Release();
  }
  H* get() const { return h_; }
  explicit operator bool() const { return h_; }

 private:
  H* h_ = nullptr;
};

// The handlers of one event, by registration token.
template <class H>
class Handlers {
 public:
  HRESULT add(H* handler, EventRegistrationToken* token) {
    // Checked before the counter moves, so a refused registration uses up no token.
    if (!handler || !token) return E_INVALIDARG;
    // Tokens start at 1 and are not reused within a list. After handlers 1 and 2, removing 1 and
    // adding another gives 3, so an old token cannot remove a newer handler.
    token->value = ++last_;
    list_.emplace(last_, Held<H>(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // Dropping the entry releases the handler through Held. An unknown or already removed token
    // changes nothing and still gets S_OK.
    list_.erase(token.value);
    return S_OK;
  }
  void clear() { list_.clear(); }
  // A copy, so that a handler may remove itself or others while the event is raised.
  std::vector<Held<H>> snapshot() const {
    // The map is ordered by token, so handlers are called in the order of their registration. Each
    // copy holds its own reference, so a handler that removes itself stays alive until the event
    // is over; one removed by an earlier handler during the event is still called this time.
    std::vector<Held<H>> out;
    for (const auto& [token, h] : list_) out.push_back(h);
    return out;
  }

 private:
  std::map<std::int64_t, Held<H>> list_;
  std::int64_t last_ = 0;
};

// ---- The relay -----------------------------------------------------------------------------------------

// One connection to the relay per environment. Requests go out from the creating thread; answers and
// events come in on a reader thread and are handed to the creating thread's queue.
class Relay {
 public:
  using Answer = std::function<void(const Json&)>;

  // Connects; false when the relay cannot be reached.
  bool connect(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
    sock_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock_ == INVALID_SOCKET) return false;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<u_short>(std::atoi(address.substr(colon + 1).c_str())));
    // inet_pton takes numeric IPv4 addresses only, so a host name such as "localhost" fails here
    // and is not looked up.
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &at.sin_addr) != 1) return false;
    if (::connect(sock_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return false;
    // Requests are short lines sent one by one. Without this option TCP may hold a small one back
    // until earlier data is acknowledged, which would slow each exchange.
    BOOL noDelay = TRUE;
    ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    // Started only once the socket is connected, as read() begins to receive at once. The detached
    // thread keeps using `this`, so a Relay must not be destroyed after a successful connect.
    std::thread([this] { read(); }).detach();
    return true;
  }

  // Sends a request; `answer` runs later on the creating thread with the relay's answer, or with
  // {"ok": false} when the connection is gone.
  void send(const std::string& op, Json params, Answer answer = {}) {
    // Ids start at 1 and count up per connection. The relay repeats the id in its answer, which is
    // how settle() finds the callback. `params` is a copy of the caller's, so the id and the
    // operation can be added to it.
    const int id = ++last_;
    params["id"] = id;
    params["op"] = op;
    // Entered before the write, so that a failed write can settle it like any other. Requests
    // without a callback (notes, decisions) leave no entry, and an answer to one of them is
    // ignored.
    if (answer) waiting_.emplace(id, std::move(answer));
    // dump() without indentation writes no raw line breaks, and those inside strings are escaped,
    // so the one newline at the end marks the end of the message.
    const std::string line = params.dump() + "\n";
    // A line that goes out only in part counts as a lost connection, since the relay could no
    // longer tell where the next message starts. Once lost_ is set, later requests fail without
    // touching the socket.
    if (lost_ || ::send(sock_, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size())) {
      lost_ = true;
      // The failure goes through later() and not straight to the callback, so that even here a
      // completion does not run inside the call that asked for it.
      later([this, id] { settle(id, Json{{"ok", false}, {"error", "the relay is gone"}}); });
    }
  }

  // Where events go, on the creating thread.
  std::function<void(const Json&)> onEvent;

 private:
  // Runs on the reader thread and touches only the socket and its own buffer. Everything that
  // concerns waiting_, lost_ or the program's handlers is queued for the creating thread, which is
  // why those members need no lock.
  void read() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      const int n = ::recv(sock_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      // TCP may cut the stream anywhere, so complete lines are taken off the front and the rest
      // waits. If a chunk ends in the middle of a second message, the first one is handled now and
      // the second when its newline arrives.
      for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        // With the last argument false a malformed line gives a discarded value instead of an
        // exception, which on this thread would end the process. Such a line is skipped.
        Json message = Json::parse(buffer.substr(0, end), nullptr, false);
        buffer.erase(0, end + 1);
        if (!message.is_discarded()) later([this, message] { dispatch(message); });
      }
    }
    // The queue keeps its order, so messages received before the connection ended are dispatched
    // first, and only the requests still unanswered then get {"ok": false}.
    later([this] {
      lost_ = true;
      for (auto& [id, answer] : std::map<int, Answer>(std::move(waiting_))) answer(Json{{"ok", false}, {"error", "the relay is gone"}});
      waiting_.clear();
    });
  }

  void dispatch(const Json& message) {
    // A message with an id answers a request; any other is an event and goes to the view. Events
    // that arrive before a view exists find no receiver and are dropped.
    if (message.contains("id")) {
      settle(message["id"].get<int>(), message);
    } else if (onEvent) {
      onEvent(message);
    }
  }

  void settle(int id, const Json& answer) {
    auto found = waiting_.find(id);
    // No entry means that the request asked for no answer or has been settled already, for
    // instance by a failed write, so each callback runs at most once.
    if (found == waiting_.end()) return;
    // The callback is moved out and its entry erased before it runs, because it may send further
    // requests and so change waiting_ while it is running.
    Answer run = std::move(found->second);
    waiting_.erase(found);
    run(answer);
  }

  SOCKET sock_ = INVALID_SOCKET;
  int last_ = 0;
  // Read and written on the creating thread only: by send(), and by the task that read() queues at
  // the end.
  bool lost_ = false;
  std::map<int, Answer> waiting_;  // creating thread
};

// ---- Event arguments -----------------------------------------------------------------------------------

// What every event's arguments share: once the handlers have returned, changing them is a breach.
struct Settled {
  // Set by View::raise after the last handler has returned. Reading the arguments later is no
  // breach, as only the setters ask late().
  bool done = false;
  // The setters return S_OK even when this is true, so the program sees no error; the breach shows
  // only in the report.
  bool late(const char* method) const {
    if (done) report(std::string(method) + ": the event's handlers have returned; the change is lost");
    return done;
  }
};

class NavigationArgs final
    : public Object<ICoreWebView2NavigationStartingEventArgs, &IID_ICoreWebView2NavigationStartingEventArgs>,
      public Settled {
 public:
  // A field that the relay leaves out takes its default. The default 0ull also sets the type that
  // is read, so that a navigation id keeps its full 64 bits.
  NavigationArgs(const Json& e)
      : Object("ICoreWebView2NavigationStartingEventArgs"),
        uri(e.value("url", "")),
        user(e.value("userInitiated", false)),
        redirect(e.value("isRedirect", false)),
        id(e.value("navigationId", 0ull)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    ENTER("ICoreWebView2NavigationStartingEventArgs::get_Uri");
    return giveTo(out, uri, method);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    ENTER("ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated");
    return answer(out, user);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
    ENTER("ICoreWebView2NavigationStartingEventArgs::get_IsRedirected");
    return answer(out, redirect);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    ENTER("ICoreWebView2NavigationStartingEventArgs::get_Cancel");
    return answer(out, cancel);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    ENTER("ICoreWebView2NavigationStartingEventArgs::put_Cancel");
    // The value stays here until the handlers have returned; then View::event reads it and sends
    // it to the relay as its decision.
    if (!late(method)) cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    ENTER("ICoreWebView2NavigationStartingEventArgs::get_NavigationId");
    return answer(out, id);
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders **requestHeaders) override { return unimplemented("ICoreWebView2NavigationStartingEventArgs::get_RequestHeaders"); }

  std::string uri;
  bool user, redirect;
  UINT64 id;
  // The navigation goes ahead unless a handler says otherwise, so an event without handlers is not
  // cancelled.
  BOOL cancel = FALSE;
};

class NewWindowArgs final
    : public Object<ICoreWebView2NewWindowRequestedEventArgs, &IID_ICoreWebView2NewWindowRequestedEventArgs>,
      public Settled {
 public:
  NewWindowArgs(const Json& e)
      : Object("ICoreWebView2NewWindowRequestedEventArgs"), uri(e.value("url", "")), user(e.value("userInitiated", false)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    ENTER("ICoreWebView2NewWindowRequestedEventArgs::get_Uri");
    return giveTo(out, uri, method);
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
    ENTER("ICoreWebView2NewWindowRequestedEventArgs::get_NewWindow");
    // Null each time, which matches put_NewWindow: no window of the program's can be set here.
    return answer(out, nullptr);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    ENTER("ICoreWebView2NewWindowRequestedEventArgs::put_Handled");
    if (!late(method)) handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    ENTER("ICoreWebView2NewWindowRequestedEventArgs::get_Handled");
    return answer(out, handled);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    ENTER("ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated");
    return answer(out, user);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2 *newWindow) override { return unimplemented("ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow"); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral **deferral) override { return unimplemented("ICoreWebView2NewWindowRequestedEventArgs::GetDeferral"); }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures **value) override { return unimplemented("ICoreWebView2NewWindowRequestedEventArgs::get_WindowFeatures"); }

  std::string uri;
  bool user;
  // With FALSE the relay is told that the program did not deal with the window; a handler that
  // opens the address elsewhere sets it to TRUE.
  BOOL handled = FALSE;
};

class PermissionArgs final
    : public Object<ICoreWebView2PermissionRequestedEventArgs, &IID_ICoreWebView2PermissionRequestedEventArgs>,
      public Settled {
 public:
  PermissionArgs(const Json& e) : Object("ICoreWebView2PermissionRequestedEventArgs"), uri(e.value("url", "")) {
    // A name that is not listed, "camera" for example, becomes the unknown kind, as does a missing
    // one. A handler that denies whatever it does not know is therefore tested too.
    const std::string k = e.value("kind", "");
    kind = k == "geolocation"     ? COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION
           : k == "notifications" ? COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS
           : k == "clipboardRead" ? COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ
                                  : COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    ENTER("ICoreWebView2PermissionRequestedEventArgs::get_Uri");
    return giveTo(out, uri, method);
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
    ENTER("ICoreWebView2PermissionRequestedEventArgs::get_PermissionKind");
    return answer(out, kind);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    ENTER("ICoreWebView2PermissionRequestedEventArgs::get_IsUserInitiated");
    // A fixed answer: the event from the relay is not asked about a user action here, unlike for
    // navigations and new windows.
    return answer(out, FALSE);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override {
    ENTER("ICoreWebView2PermissionRequestedEventArgs::get_State");
    return answer(out, state);
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    ENTER("ICoreWebView2PermissionRequestedEventArgs::put_State");
    if (!late(method)) state = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral **deferral) override { return unimplemented("ICoreWebView2PermissionRequestedEventArgs::GetDeferral"); }

  std::string uri;
  COREWEBVIEW2_PERMISSION_KIND kind;
  // Stays at the default unless a handler decides. View::event turns the three states into
  // "allow", "deny" and "default" for the relay.
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class Download final : public Object<ICoreWebView2DownloadOperation, &IID_ICoreWebView2DownloadOperation> {
 public:
  // Holds what the event says about the download, its address and MIME type. There is no progress
  // or state behind it, so the methods about those are not implemented.
  Download(const Json& e) : Object("ICoreWebView2DownloadOperation"), uri(e.value("url", "")), mime(e.value("mimeType", "")) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    ENTER("ICoreWebView2DownloadOperation::get_Uri");
    return giveTo(out, uri, method);
  }
  HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* out) override {
    ENTER("ICoreWebView2DownloadOperation::get_MimeType");
    return giveTo(out, mime, method);
  }
  HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2DownloadOperation::add_BytesReceivedChanged"); }
  HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) override { return unimplemented("ICoreWebView2DownloadOperation::remove_BytesReceivedChanged"); }
  HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(ICoreWebView2EstimatedEndTimeChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2DownloadOperation::add_EstimatedEndTimeChanged"); }
  HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken token) override { return unimplemented("ICoreWebView2DownloadOperation::remove_EstimatedEndTimeChanged"); }
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2DownloadOperation::add_StateChanged"); }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override { return unimplemented("ICoreWebView2DownloadOperation::remove_StateChanged"); }
  HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR *contentDisposition) override { return unimplemented("ICoreWebView2DownloadOperation::get_ContentDisposition"); }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64 *totalBytesToReceive) override { return unimplemented("ICoreWebView2DownloadOperation::get_TotalBytesToReceive"); }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64 *bytesReceived) override { return unimplemented("ICoreWebView2DownloadOperation::get_BytesReceived"); }
  HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR *estimatedEndTime) override { return unimplemented("ICoreWebView2DownloadOperation::get_EstimatedEndTime"); }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR *resultFilePath) override { return unimplemented("ICoreWebView2DownloadOperation::get_ResultFilePath"); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE *downloadState) override { return unimplemented("ICoreWebView2DownloadOperation::get_State"); }
  HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON *interruptReason) override { return unimplemented("ICoreWebView2DownloadOperation::get_InterruptReason"); }
  HRESULT STDMETHODCALLTYPE Cancel(void) override { return unimplemented("ICoreWebView2DownloadOperation::Cancel"); }
  HRESULT STDMETHODCALLTYPE Pause(void) override { return unimplemented("ICoreWebView2DownloadOperation::Pause"); }
  HRESULT STDMETHODCALLTYPE Resume(void) override { return unimplemented("ICoreWebView2DownloadOperation::Resume"); }
  HRESULT STDMETHODCALLTYPE get_CanResume(BOOL *canResume) override { return unimplemented("ICoreWebView2DownloadOperation::get_CanResume"); }

  std::string uri, mime;
};

class DownloadArgs final
    : public Object<ICoreWebView2DownloadStartingEventArgs, &IID_ICoreWebView2DownloadStartingEventArgs>,
      public Settled {
 public:
  // The operation is an object with a count of its own. A handler that fetches it must release it
  // separately from the arguments, or it is reported as left over.
  DownloadArgs(const Json& e) : Object("ICoreWebView2DownloadStartingEventArgs"), operation(new Download(e)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    ENTER("ICoreWebView2DownloadStartingEventArgs::get_DownloadOperation");
    return handOut(operation, out);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    ENTER("ICoreWebView2DownloadStartingEventArgs::get_Cancel");
    return answer(out, cancel);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    ENTER("ICoreWebView2DownloadStartingEventArgs::put_Cancel");
    if (!late(method)) cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    ENTER("ICoreWebView2DownloadStartingEventArgs::get_Handled");
    return answer(out, handled);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    ENTER("ICoreWebView2DownloadStartingEventArgs::put_Handled");
    if (!late(method)) handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR *resultFilePath) override { return unimplemented("ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath"); }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR resultFilePath) override { return unimplemented("ICoreWebView2DownloadStartingEventArgs::put_ResultFilePath"); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral **deferral) override { return unimplemented("ICoreWebView2DownloadStartingEventArgs::GetDeferral"); }

  Download* operation;
  // Only `cancel` goes into the decision sent to the relay; `handled` is kept for get_Handled.
  BOOL cancel = FALSE, handled = FALSE;
};

class MessageArgs final
    : public Object<ICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs>,
      public Settled {
 public:
  // `json` holds JSON text and not a parsed value, so its default is the text "null", which is
  // valid JSON.
  MessageArgs(const Json& e) : Object("ICoreWebView2WebMessageReceivedEventArgs"), source(e.value("source", "")), json(e.value("json", "null")) {
    // `text` stays empty unless the event carries a real string. An empty string counts as one:
    // TryGetWebMessageAsString then succeeds with "", while a message without a string gets
    // E_INVALIDARG.
    if (e.contains("string") && e["string"].is_string()) text = e["string"].get<std::string>();
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    ENTER("ICoreWebView2WebMessageReceivedEventArgs::get_Source");
    return giveTo(out, source, method);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    ENTER("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson");
    return giveTo(out, json, method);
  }
  // Only a message that the page posted as a string has one.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    ENTER("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString");
    if (!out) return E_POINTER;
    // The out parameter is set to null on this path, so a caller that frees it regardless frees
    // nothing.
    if (!text) {
      *out = nullptr;
      return E_INVALIDARG;
    }
    *out = give(*text, method);
    return S_OK;
  }

  std::string source, json;
  std::optional<std::string> text;
};

// Nothing in here can be changed by a handler; it is Settled because View::raise marks each kind
// of arguments as done.
class FailureArgs final : public Object<ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs>, public Settled {
 public:
  explicit FailureArgs(COREWEBVIEW2_PROCESS_FAILED_KIND k) : Object("ICoreWebView2ProcessFailedEventArgs"), kind(k) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    ENTER("ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind");
    return answer(out, kind);
  }
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

// ---- Settings ------------------------------------------------------------------------------------------

#define FLAG(Name, initial)                                          \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* out) override {         \
    ENTER("ICoreWebView2Settings::get_" #Name);                      \
    return answer(out, flags.contains(#Name) ? flags[#Name] : (initial));      \
  }                                                                  \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {        \
    ENTER("ICoreWebView2Settings::put_" #Name);                      \
    flags[#Name] = value;                                            \
    return S_OK;                                                     \
  }

class Settings final : public Object<ICoreWebView2Settings3, &IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                                     &IID_ICoreWebView2Settings3> {
 public:
  Settings() : Object("ICoreWebView2Settings") {}
  // Each FLAG line makes a getter and a setter over `flags`. The getter tests contains() first, so
  // reading a flag that was never set gives the initial value and adds no entry. Of these flags
  // only IsWebMessageEnabled changes what the view does; the others are just stored and read back.
  FLAG(IsScriptEnabled, TRUE)
  FLAG(IsWebMessageEnabled, TRUE)
  FLAG(AreDefaultScriptDialogsEnabled, TRUE)
  FLAG(IsStatusBarEnabled, TRUE)
  FLAG(AreDevToolsEnabled, TRUE)
  FLAG(AreDefaultContextMenusEnabled, TRUE)
  FLAG(AreHostObjectsAllowed, TRUE)
  FLAG(IsZoomControlEnabled, TRUE)
  FLAG(IsBuiltInErrorPageEnabled, TRUE)
  FLAG(AreBrowserAcceleratorKeysEnabled, TRUE)
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) override { return unimplemented("ICoreWebView2Settings2::get_UserAgent"); }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return unimplemented("ICoreWebView2Settings2::put_UserAgent"); }

  // Keyed by the flag's name. A missing key means that the program never set the flag, so a reader
  // of this map must apply the initial value itself, as View::event does for IsWebMessageEnabled.
  std::map<std::string, BOOL> flags;
};

#undef FLAG

// ---- The web view --------------------------------------------------------------------------------------

class View final : public Object<ICoreWebView2_4, &IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4> {
 public:
  explicit View(Relay& relay) : Object("ICoreWebView2"), relay_(relay) {
    relay_.onEvent = [this](const Json& e) { event(e); };
  }

  // The controller closed: every handler is let go and every later call fails.
  void close() {
    // Set before the lists are cleared, since letting a handler go can run the program's own code,
    // and a call from there must already find the view closed. An event being raised right now
    // goes on over its snapshot.
    closed_ = true;
    navigationStarting_.clear();
    frameNavigationStarting_.clear();
    newWindow_.clear();
    permission_.clear();
    message_.clear();
    failed_.clear();
    download_.clear();
    fullScreen_.clear();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    ENTER("ICoreWebView2::get_Settings");
    if (closed_) return kInvalidState;
    // The same settings object each time, but with a further reference per call, each of which the
    // program must release.
    return handOut(settings_, out);
  }

  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    ENTER("ICoreWebView2::Navigate");
    if (closed_) return kInvalidState;
    const std::string url = utf8(uri);
    // An address without a scheme is refused at once: "example.org" has no colon, while
    // "about:blank" passes. S_OK below means only that the request was sent; the navigation itself
    // shows up later as a NavigationStarting event.
    if (url.find(':') == std::string::npos) return E_INVALIDARG;
    relay_.send("navigate", {{"url", url}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    ENTER("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
    if (closed_) return kInvalidState;
    if (!script) return E_INVALIDARG;
    // The captured Held keeps the handler alive until the relay answers, even if the program has
    // released its own reference in the meantime. Evaluating this before returning is what lets
    // the program pass a temporary handler.
    relay_.send("addScript", {{"source", utf8(script)}}, [this, done = Held(handler)](const Json& a) {
      const bool ok = a.value("ok", false);
      // Only an identifier that the relay confirmed is remembered, so
      // RemoveScriptToExecuteOnDocumentCreated can tell known scripts from others. The count is
      // noted for the test in either case, and also when the program passed no handler.
      if (ok) scripts_.insert(a.value("identifier", ""));
      note("documentScripts", static_cast<int>(scripts_.size()));
      if (!done) return;
      // Kept in a variable because Invoke gets a pointer into it, which must stay valid during the
      // call. On failure the handler gets null in place of an id.
      const std::wstring id = wide(a.value("identifier", ""));
      done.get()->Invoke(ok ? S_OK : E_FAIL, ok ? id.c_str() : nullptr);
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    ENTER("ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated");
    if (closed_) return kInvalidState;
    const std::string identifier = utf8(id);
    // The erase both tests and forgets the id, so a second removal of the same script succeeds
    // without another request to the relay.
    if (scripts_.erase(identifier) == 0) return S_OK;  // an id that is not (or no longer) there: nothing to do
    note("documentScripts", static_cast<int>(scripts_.size()));
    relay_.send("removeScript", {{"identifier", identifier}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    ENTER("ICoreWebView2::ExecuteScript");
    if (closed_) return kInvalidState;
    if (!script) return E_INVALIDARG;
    // The handler gets the result as JSON text, "null" when the relay gives none. A failed script
    // is told apart by E_FAIL, as the text is passed in both cases.
    relay_.send("execute", {{"script", utf8(script)}}, [done = Held(handler)](const Json& a) {
      if (!done) return;
      const std::wstring json = wide(a.value("json", "null"));
      done.get()->Invoke(a.value("ok", false) ? S_OK : E_FAIL, json.c_str());
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    ENTER("ICoreWebView2::PostWebMessageAsJson");
    if (closed_) return kInvalidState;
    const std::string text = utf8(json);
    // Malformed JSON is refused inside the call and never reaches the relay. Null is caught as
    // well: utf8() turns it into "", which is not valid JSON.
    if (!Json::accept(text)) return E_INVALIDARG;
    // The text is sent as a string within the request and not as a nested value, so the relay
    // receives exactly the characters that the program wrote.
    relay_.send("post", {{"json", text}});
    return S_OK;
  }

// Makes the add and remove methods of one event over its own handler list. Adding fails once the
// view is closed, since nothing would be raised any more. Removing does not ask for that, so a
// program that unregisters after Close gets S_OK from the emptied list.
#define EVENT(Name, Handler, list)                                                                          \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override {          \
    ENTER("ICoreWebView2::add_" #Name);                                                                     \
    if (closed_) return kInvalidState;                                                                      \
    return list.add(handler, token);                                                                        \
  }                                                                                                         \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                          \
    ENTER("ICoreWebView2::remove_" #Name);                                                                  \
    return list.remove(token);                                                                              \
  }
  EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigationStarting_)
  EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frameNavigationStarting_)
  EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, newWindow_)
  EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permission_)
  EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, message_)
  EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, failed_)
  EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_)
  EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler, fullScreen_)
#undef EVENT

  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* out) override {
    ENTER("ICoreWebView2::get_ContainsFullScreenElement");
    // The state from the last fullScreenChanged event. It is also answered after the view is
    // closed, as it needs no relay.
    return answer(out, fullScreenNow_);
  }

  // The class must override each pure virtual method of the interface to be instantiated, so the
  // ones from here on are present but only report their name. When the program starts to use one,
  // a test fails with that name, and the method needs a real body.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR *uri) override { return unimplemented("ICoreWebView2::get_Source"); }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) override { return unimplemented("ICoreWebView2::NavigateToString"); }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2::add_ContentLoading"); }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override { return unimplemented("ICoreWebView2::remove_ContentLoading"); }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2::add_SourceChanged"); }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override { return unimplemented("ICoreWebView2::remove_SourceChanged"); }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2::add_HistoryChanged"); }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override { return unimplemented("ICoreWebView2::remove_HistoryChanged"); }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2::add_NavigationCompleted"); }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override { return unimplemented("ICoreWebView2::remove_NavigationCompleted"); }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2::add_FrameNavigationCompleted"); }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) override { return unimplemented("ICoreWebView2::remove_FrameNavigationCompleted"); }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2::add_ScriptDialogOpening"); }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override { return unimplemented("ICoreWebView2::remove_ScriptDialogOpening"); }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream *imageStream, ICoreWebView2CapturePreviewCompletedHandler *handler) override { return unimplemented("ICoreWebView2::CapturePreview"); }
  HRESULT STDMETHODCALLTYPE Reload(void) override { return unimplemented("ICoreWebView2::Reload"); }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override { return unimplemented("ICoreWebView2::PostWebMessageAsString"); }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR methodName, LPCWSTR parametersAsJson, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler *handler) override { return unimplemented("ICoreWebView2::CallDevToolsProtocolMethod"); }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32 *value) override { return unimplemented("ICoreWebView2::get_BrowserProcessId"); }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL *canGoBack) override { return unimplemented("ICoreWebView2::get_CanGoBack"); }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL *canGoForward) override { return unimplemented("ICoreWebView2::get_CanGoForward"); }
  HRESULT STDMETHODCALLTYPE GoBack(void) override { return unimplemented("ICoreWebView2::GoBack"); }
  HRESULT STDMETHODCALLTYPE GoForward(void) override { return unimplemented("ICoreWebView2::GoForward"); }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver **receiver) override { return unimplemented("ICoreWebView2::GetDevToolsProtocolEventReceiver"); }
  HRESULT STDMETHODCALLTYPE Stop(void) override { return unimplemented("ICoreWebView2::Stop"); }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2::add_DocumentTitleChanged"); }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override { return unimplemented("ICoreWebView2::remove_DocumentTitleChanged"); }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR *title) override { return unimplemented("ICoreWebView2::get_DocumentTitle"); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT *object) override { return unimplemented("ICoreWebView2::AddHostObjectToScript"); }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override { return unimplemented("ICoreWebView2::RemoveHostObjectFromScript"); }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow(void) override { return unimplemented("ICoreWebView2::OpenDevToolsWindow"); }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2::add_WebResourceRequested"); }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override { return unimplemented("ICoreWebView2::remove_WebResourceRequested"); }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override { return unimplemented("ICoreWebView2::AddWebResourceRequestedFilter"); }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override { return unimplemented("ICoreWebView2::RemoveWebResourceRequestedFilter"); }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2::add_WindowCloseRequested"); }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override { return unimplemented("ICoreWebView2::remove_WindowCloseRequested"); }
  HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2_2::add_WebResourceResponseReceived"); }
  HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) override { return unimplemented("ICoreWebView2_2::remove_WebResourceResponseReceived"); }
  HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest *request) override { return unimplemented("ICoreWebView2_2::NavigateWithWebResourceRequest"); }
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2_2::add_DOMContentLoaded"); }
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) override { return unimplemented("ICoreWebView2_2::remove_DOMContentLoaded"); }
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager **cookieManager) override { return unimplemented("ICoreWebView2_2::get_CookieManager"); }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment **environment) override { return unimplemented("ICoreWebView2_2::get_Environment"); }
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler *handler) override { return unimplemented("ICoreWebView2_3::TrySuspend"); }
  HRESULT STDMETHODCALLTYPE Resume(void) override { return unimplemented("ICoreWebView2_3::Resume"); }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL *isSuspended) override { return unimplemented("ICoreWebView2_3::get_IsSuspended"); }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR hostName, LPCWSTR folderPath, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind) override { return unimplemented("ICoreWebView2_3::SetVirtualHostNameToFolderMapping"); }
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR hostName) override { return unimplemented("ICoreWebView2_3::ClearVirtualHostNameToFolderMapping"); }
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2_4::add_FrameCreated"); }
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override { return unimplemented("ICoreWebView2_4::remove_FrameCreated"); }

  // A fact of the host's for the test: visibility, moves, focus.
  void note(const std::string& key, const Json& value) { relay_.send("note", {{"key", key}, {"value", value}}); }

 private:
  // Raises an event to a snapshot of its handlers; the arguments are settled once all have returned.
  template <class H, class A>
  void raise(const Handlers<H>& list, A* args) {
    // The snapshot lets a handler add, remove or even close during the event. The view passes
    // itself as the sender without a reference; a handler that keeps it must take one.
    for (const auto& h : list.snapshot()) h.get()->Invoke(this, args);
    args->done = true;
  }

  // Runs on the creating thread, called through Relay::dispatch. For navigations, new windows,
  // permissions and downloads the relay waits for a decision: the event's "ask" value is sent back
  // unread so that it can match the two. The decision goes out even when the view is closed or has
  // no handlers. The remaining events get no reply.
  void event(const Json& e) {
    const std::string name = e.value("event", "");
    const Json ask = e.value("ask", Json());
    if (name == "navigationStarting") {
      auto* args = new NavigationArgs(e);
      // Once the view is closed nothing is raised, and nothing may load.
      if (!closed_) raise(e.value("frame", "top") == "top" ? navigationStarting_ : frameNavigationStarting_, args);
      // closed_ is read again after the handlers have run, so a handler that closes the controller
      // during the event also cancels the navigation, whatever it put into the arguments.
      relay_.send("navigationDecision", {{"ask", ask}, {"cancel", closed_ || args->cancel}});
    } else if (name == "newWindow") {
      auto* args = new NewWindowArgs(e);
      if (!closed_) raise(newWindow_, args);
      // A closed view reports the window as handled, so that the relay does not open one on its
      // behalf.
      relay_.send("newWindowDecision", {{"ask", ask}, {"handled", closed_ || args->handled}});
    } else if (name == "permission") {
      auto* args = new PermissionArgs(e);
      if (!closed_) raise(permission_, args);
      // A closed view raises nothing, so the state is still the initial one and "default" is sent;
      // there is no forced denial as there is for navigations and downloads.
      const char* state = args->state == COREWEBVIEW2_PERMISSION_STATE_ALLOW  ? "allow"
                          : args->state == COREWEBVIEW2_PERMISSION_STATE_DENY ? "deny"
                                                                              : "default";
      relay_.send("permissionDecision", {{"ask", ask}, {"state", state}});
    } else if (name == "download") {
      auto* args = new DownloadArgs(e);
      if (!closed_) raise(download_, args);
      relay_.send("downloadDecision", {{"ask", ask}, {"cancel", closed_ || args->cancel}});
    } else if (name == "webMessage") {
      // A flag that was never set counts as on, in line with the initial value in Settings. When
      // the program has switched it off, the message is dropped without a trace.
      const auto enabled = settings_->flags.find("IsWebMessageEnabled");
      if (!closed_ && (enabled == settings_->flags.end() || enabled->second)) raise(message_, new MessageArgs(e));
    } else if (name == "fullScreenChanged") {
      // Updated before the handlers run. They get no arguments with this event, so they have to
      // ask get_ContainsFullScreenElement for the new state.
      fullScreenNow_ = e.value("contains", false);
      if (!closed_)
        for (const auto& h : fullScreen_.snapshot()) h.get()->Invoke(this, nullptr);
    } else if (name == "processFailed") {
      const std::string kind = e.value("kind", "");
      // A kind that is not listed, or a missing one, counts as the exit of the browser process.
      const auto k = kind == "renderExited"       ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                     : kind == "frameRenderExited" ? COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED
                     : kind == "renderUnresponsive" ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                                                    : COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
      if (!closed_) raise(failed_, new FailureArgs(k));
    }
  }

  Relay& relay_;
  // One settings object for the view's whole life, so flags set through one pointer show through
  // another and View::event sees them.
  Settings* settings_ = new Settings();
  bool closed_ = false;
  std::set<std::string> scripts_;  // the document scripts added and not removed
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigationStarting_, frameNavigationStarting_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindow_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failed_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> download_;
  Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> fullScreen_;
  BOOL fullScreenNow_ = FALSE;
};

// ---- The controller ------------------------------------------------------------------------------------

std::vector<class Controller*> controllers;  // every controller made, to tell one never closed

class Controller final : public Object<ICoreWebView2Controller2, &IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2> {
 public:
  // Making the controller also makes its view, which takes over the relay's events from that
  // moment on.
  Controller(Relay& relay, HWND parent, RECT bounds) : Object("ICoreWebView2Controller"), parent_(parent), bounds_(bounds), view_(new View(relay)) {
    controllers.push_back(this);
  }
  bool closed() const { return closed_; }

  // The getters of stored values do not ask for closed_ and still answer after Close; the calls
  // that change or drive the view return kInvalidState then.
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    ENTER("ICoreWebView2Controller::get_IsVisible");
    return answer(out, visible_);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    ENTER("ICoreWebView2Controller::put_IsVisible");
    if (closed_) return kInvalidState;
    visible_ = value;
    // BOOL is an integer, and without the cast the note would hold 0 or 1 instead of false or
    // true.
    view_->note("visible", static_cast<bool>(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    ENTER("ICoreWebView2Controller::get_Bounds");
    return answer(out, bounds_);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    ENTER("ICoreWebView2Controller::put_Bounds");
    if (closed_) return kInvalidState;
    bounds_ = value;
    // Sent as the four edges left, top, right, bottom, not as a position and a size: a view of 300
    // by 200 at (10, 20) is [10, 20, 310, 220].
    view_->note("bounds", Json::array({value.left, value.top, value.right, value.bottom}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    ENTER("ICoreWebView2Controller::MoveFocus");
    if (closed_) return kInvalidState;
    // The note carries a running count, 1, 2, 3, so a test can tell a repeated call from a single
    // one. NotifyParentWindowPositionChanged does the same with its own count.
    view_->note("focused", ++focused_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    ENTER("ICoreWebView2Controller::NotifyParentWindowPositionChanged");
    if (closed_) return kInvalidState;
    view_->note("parentMoved", ++moved_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    ENTER("ICoreWebView2Controller::get_ParentWindow");
    return answer(out, parent_);
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
    ENTER("ICoreWebView2Controller2::get_DefaultBackgroundColor");
    return answer(out, background_);
  }
  // The runtime takes only an opaque colour or a fully transparent one.
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    ENTER("ICoreWebView2Controller2::put_DefaultBackgroundColor");
    if (closed_) return kInvalidState;
    // Alpha 0 and 255 pass; 128, for example, is refused and leaves the stored colour as it was.
    if (value.A != 0 && value.A != 255) return E_INVALIDARG;
    background_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    ENTER("ICoreWebView2Controller::Close");
    // Closing twice is fine and sends no second note.
    if (closed_) return S_OK;
    closed_ = true;
    // The view is closed first, and the note still goes out afterwards because View::note does not
    // ask whether the view is closed.
    view_->close();
    view_->note("closed", true);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    ENTER("ICoreWebView2Controller::get_CoreWebView2");
    if (closed_) return kInvalidState;
    return handOut(view_, out);
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double *zoomFactor) override { return unimplemented("ICoreWebView2Controller::get_ZoomFactor"); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) override { return unimplemented("ICoreWebView2Controller::put_ZoomFactor"); }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2Controller::add_ZoomFactorChanged"); }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override { return unimplemented("ICoreWebView2Controller::remove_ZoomFactorChanged"); }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) override { return unimplemented("ICoreWebView2Controller::SetBoundsAndZoomFactor"); }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2Controller::add_MoveFocusRequested"); }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override { return unimplemented("ICoreWebView2Controller::remove_MoveFocusRequested"); }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2Controller::add_GotFocus"); }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override { return unimplemented("ICoreWebView2Controller::remove_GotFocus"); }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2Controller::add_LostFocus"); }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override { return unimplemented("ICoreWebView2Controller::remove_LostFocus"); }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2Controller::add_AcceleratorKeyPressed"); }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override { return unimplemented("ICoreWebView2Controller::remove_AcceleratorKeyPressed"); }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) override { return unimplemented("ICoreWebView2Controller::put_ParentWindow"); }

 private:
  HWND parent_;
  RECT bounds_;
  View* view_;
  BOOL visible_ = TRUE;
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
  bool closed_ = false;
  int focused_ = 0, moved_ = 0;
};

// ---- The environment -----------------------------------------------------------------------------------

class Environment final : public Object<ICoreWebView2Environment, &IID_ICoreWebView2Environment> {
 public:
  // The failure asked for is fixed when the environment is made and applies to each controller
  // made from it; S_OK means none.
  Environment(Relay* relay, std::string version, HRESULT controllerFailure)
      : Object("ICoreWebView2Environment"), relay_(relay), version_(std::move(version)), controllerFailure_(controllerFailure) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    ENTER("ICoreWebView2Environment::CreateCoreWebView2Controller");
    if (!handler) return E_POINTER;
    // A bad window is answered by the call itself, and the handler is not called. From here on the
    // call returns S_OK and the outcome reaches the handler later.
    if (!::IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    Held done(handler);
    if (FAILED(controllerFailure_)) {
      // Queued and not called directly, since the program must see a controller failure as a
      // completion, after this method has returned.
      later([done, hr = controllerFailure_] { done.get()->Invoke(hr, nullptr); });
      return S_OK;
    }
    // The size of the parent's client area at the time of the call. It is sent to the relay as the
    // page's first size and becomes the controller's first bounds; a change of the window before
    // the answer arrives is not picked up.
    RECT client{};
    ::GetClientRect(parent, &client);
    relay_->send("open", {{"width", client.right - client.left}, {"height", client.bottom - client.top}},
                 [this, done, parent, client](const Json& a) {
                   if (!a.value("ok", false)) {
                     done.get()->Invoke(E_FAIL, nullptr);
                     return;
                   }
                   // The new controller is passed with no reference taken for the program. The
                   // handler must AddRef it to keep it, and must close it in the end.
                   auto* controller = new Controller(*relay_, parent, client);
                   done.get()->Invoke(S_OK, controller);
                 });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    ENTER("ICoreWebView2Environment::get_BrowserVersionString");
    return giveTo(out, version_, method);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream *content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers, ICoreWebView2WebResourceResponse **response) override { return unimplemented("ICoreWebView2Environment::CreateWebResourceResponse"); }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler *eventHandler, EventRegistrationToken *token) override { return unimplemented("ICoreWebView2Environment::add_NewBrowserVersionAvailable"); }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override { return unimplemented("ICoreWebView2Environment::remove_NewBrowserVersionAvailable"); }

 private:
  Relay* relay_;
  std::string version_;
  HRESULT controllerFailure_;
};

// The failure that TAVRIN_WEBVIEW2_STANDIN_FAIL asks for at a stage ("environment", "controller").
HRESULT failureAt(const std::string& stage) {
  const std::string want = setting("TAVRIN_WEBVIEW2_STANDIN_FAIL");
  // The "=" is part of the comparison, so a stage matches only as a whole name. The setting holds
  // one stage, so a single run fails either the environment or the controller.
  if (!want.starts_with(stage + "=")) return S_OK;
  // With "controller=0x80004005" the number starts at position 11, behind the ten letters and the
  // "=". Base 0 accepts both hexadecimal and decimal. strtoul is needed because failure codes have
  // the top bit set, which does not fit the signed 32-bit long on Windows.
  return static_cast<HRESULT>(std::strtoul(want.c_str() + stage.size() + 1, nullptr, 0));
}

// What the program must have let go of by its end.
void reportLeftovers() {
  // Called from DllMain at the unload. What counts is what is still held then: controllers not
  // closed, objects with a count above 0, and strings not freed.
  for (const Controller* c : controllers)
    if (!c->closed()) report("ICoreWebView2Controller::Close: a controller was never closed");
  {
    // Each lock covers its own list only, and report() takes reportMu inside it, the same order as
    // in PreFree.
    std::lock_guard lock(objectsMu);
    for (const Counted* o : objects)
      if (o->refs() > 0) report(std::string(o->name()) + ": " + std::to_string(o->refs()) + " reference(s) never released");
  }
  std::lock_guard lock(stringsMu);
  for (const auto& [p, method] : heldStrings) report(method + ": a string never freed");
}

// The frees of the strings handed out are watched from the first call on.
void watchFrees() {
  // The static makes the registration happen once, on the first call of either exported function.
  // COM allows one malloc spy per process, so this fails if another is in place; the result is
  // kept, and each further call reports it again.
  static const bool watching = SUCCEEDED(::CoRegisterMallocSpy(&spy));
  if (!watching) report("CoRegisterMallocSpy: the frees of strings cannot be watched");
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The checks run in a fixed order: handler, apartment, thread, relay setting, failure asked for,
  // connection. Each of them fails within the call. Only the outcome of the "hello" request comes
  // through the handler.
  if (!handler) return E_POINTER;
  watchFrees();
  // The engine lives in a single-threaded apartment.
  APTTYPE apartment;
  APTTYPEQUALIFIER qualifier;
  // The query also fails on a thread where COM was not initialised, which is refused in the same
  // way. The main single-threaded apartment and any further one are both accepted.
  if (FAILED(::CoGetApartmentType(&apartment, &qualifier)) || (apartment != APTTYPE_STA && apartment != APTTYPE_MAINSTA)) {
    report("CreateCoreWebView2EnvironmentWithOptions: the calling thread is not in a single-threaded apartment");
    return RPC_E_CHANGED_MODE;
  }
  // The first call that gets this far fixes the thread for the rest of the process, even if it
  // fails further down for want of a relay. Later calls must come from the same thread and reuse
  // its window.
  if (!uiThread) {
    uiThread = ::GetCurrentThreadId();
    WNDCLASSW cls{};
    cls.lpfnWndProc = queueProc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TavrinWebView2StandIn";
    ::RegisterClassW(&cls);
    // A window belongs to the thread that creates it, so the messages from later() are handled
    // there. With HWND_MESSAGE as its parent it is never shown and serves only to receive
    // messages.
    queueWindow = ::CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  } else if (!onThread("CreateCoreWebView2EnvironmentWithOptions")) {
    return RPC_E_WRONG_THREAD;
  }
  const std::string address = setting("TAVRIN_WEBVIEW2_STANDIN_RELAY");
  // The same answer as GetAvailableCoreWebView2BrowserVersionString gives without a relay, so the
  // program sees a missing runtime by either way.
  if (address.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (HRESULT fail = failureAt("environment"); FAILED(fail)) return fail;
  // Each environment has its own connection. It is not deleted once connected, as the reader
  // thread, the environment and its views go on using it.
  auto* relay = new Relay();
  if (!relay->connect(address)) {
    report("CreateCoreWebView2EnvironmentWithOptions: the relay at " + address + " cannot be reached");
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  // The environment is made only when the relay has answered, so a relay that accepts the
  // connection but reports a failure leads to E_FAIL in the handler. The version from the answer
  // is what get_BrowserVersionString returns later.
  relay->send("hello", Json::object(), [relay, done = Held(handler)](const Json& a) {
    if (!a.value("ok", false)) {
      done.get()->Invoke(E_FAIL, nullptr);
      return;
    }
    done.get()->Invoke(S_OK, new Environment(relay, a.value("version", ""), failureAt("controller")));
  });
  return S_OK;
}

// The runtime is there exactly when a relay is named.
__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  // Called before give() below, so that the free of this string is already watched even if this is
  // the first call into the library.
  watchFrees();
  *version = nullptr;
  if (setting("TAVRIN_WEBVIEW2_STANDIN_RELAY").empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = give("0.0.0.0 stand-in", "GetAvailableCoreWebView2BrowserVersionString");
  return S_OK;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Detaching is the last point at which the program can have let go of everything. A process that
  // is terminated from outside gets no such call, so its leftovers are not reported.
  if (reason == DLL_PROCESS_DETACH) reportLeftovers();
  return TRUE;
}
