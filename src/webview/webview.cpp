/*
 * Hosts a web page in a GTK window with WebKitGTK and lets the page call native functions that
 * return promises. A call travels as JSON text from the page's main script world through DOM
 * events to the isolated world, whose message handler passes it to the window thread. There it is
 * checked and queued for a single worker thread, and the worker's answer returns to the window
 * thread through the Dispatcher, since the GTK and WebKit objects are used on that thread alone.
 * Create builds the window, Bind adds functions for documents loaded afterwards, Navigate loads
 * the page, and Run blocks until Terminate. Closing the task queue is final: later tasks are
 * dropped.
 */
#include "webview/webview.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "core/text.hpp"

namespace tavrin::webview {

namespace {

// The isolated script world of the bridge and its message handler's name.
constexpr const char* kWorld = "tavrin-bridge";
// The bridge script spells this name out as messageHandlers.tavrin, so the two must change
// together.
constexpr const char* kHandler = "tavrin";

// The page's side, in its main world: one function per bound name. A call becomes a "tavrin-bridge-call"
// event with the call as JSON text; its answer comes back as a "tavrin-bridge-answer" event.
constexpr std::string_view kPageScript = R"JS((() => {
  const names = %NAMES%;
  const pending = new Map();
  let last = 0;
  window.addEventListener('tavrin-bridge-answer', e => {
    let answer;
    try { answer = JSON.parse(e.detail); } catch (err) { return; }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value); else call.reject(new Error(answer.error));
  });
  for (const name of names) {
    const fn = function () {
      const id = ++last;
      const args = Array.prototype.slice.call(arguments);
      return new Promise((resolve, reject) => {
        let text;
        try { text = JSON.stringify({ id: id, name: name, args: args }); } catch (err) { reject(err); return; }
        pending.set(id, { resolve: resolve, reject: reject });
        window.dispatchEvent(new CustomEvent('tavrin-bridge-call', { detail: text }));
      });
    };
    Object.defineProperty(window, name, { value: fn, enumerable: false, configurable: false, writable: false });
  }
})();)JS";

// The native side's messenger, in the isolated world where alone the message handler exists.
constexpr std::string_view kBridgeScript = R"JS((() => {
  const prefix = %PREFIX%;
  if (window.top !== window || !location.href.startsWith(prefix)) return;
  const handler = window.webkit.messageHandlers.tavrin;
  const answer = text => window.dispatchEvent(new CustomEvent('tavrin-bridge-answer', { detail: text }));
  window.addEventListener('tavrin-bridge-call', e => {
    if (typeof e.detail !== 'string') return;
    let id;
    try { id = JSON.parse(e.detail).id; } catch (err) { return; }
    handler.postMessage(e.detail).then(answer, err =>
      answer(JSON.stringify({ id: id, ok: false, error: String(err && err.message || err) })));
  });
})();)JS";

// Replaces the first occurrence of the marker. The marker must be present: otherwise find gives
// npos and replace throws. The values passed in are JSON text, which the scripts read as
// JavaScript literals.
std::string fill(std::string_view script, std::string_view marker, const std::string& value) {
  std::string s(script);
  s.replace(s.find(marker), marker.size(), value);
  return s;
}

// "http://host:port/path" without ":port".
std::string withoutPort(const std::string& url) {
  auto host = url.find("://");
  if (host == std::string::npos) return url;
  host += 3;
  auto path = url.find('/', host);
  auto colon = url.find(':', host);
  if (colon == std::string::npos || (path != std::string::npos && colon > path)) return url;
  return url.substr(0, colon) + (path == std::string::npos ? "" : url.substr(path));
}

}  // namespace

// ---- Dispatcher ------------------------------------------------------------------------------------

struct Dispatcher::Queue {
  // Guards the three fields below; tasks are posted from the worker as well as the window thread.
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;  // a drain is attached to the main context and has not started yet
  // Set once and never cleared: from then on posted tasks are dropped and waiting ones do not run.
  bool closed = false;
};

namespace {

using QueueRef = std::shared_ptr<Dispatcher::Queue>;

// Runs on the window thread as a one-shot source. It takes the whole batch in one swap and runs it
// without the lock, so a task may itself post; what it posts waits for the next drain, and the
// main loop gets a turn in between.
gboolean drain(gpointer data) {
  QueueRef q = *static_cast<QueueRef*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q->mu);
    // Cleared under the same lock as the swap, so a task posted after this point attaches a new
    // source instead of relying on this one.
    q->scheduled = false;
    if (q->closed) return G_SOURCE_REMOVE;
    batch.swap(q->tasks);
  }
  for (auto& task : batch) {
    {
      std::lock_guard lock(q->mu);
      // Checked again before each task, because the one just run may have called Terminate.
      if (q->closed) break;  // a task ended the loop: the rest is dropped
    }
    task();
  }
  return G_SOURCE_REMOVE;
}

void close(Dispatcher::Queue& q) {
  // Declared before the lock, hence destroyed after it is released: the dropped tasks' captures
  // are freed without the mutex held, so a destructor that posts a task cannot deadlock.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(q.mu);
  q.closed = true;
  dropped.swap(q.tasks);
}

}  // namespace

// May be called from another thread. Only the first post since the last drain attaches a source:
// three quick posts give one source and a batch of three, run in the order of posting.
void Dispatcher::operator()(std::function<void()> task) const {
  {
    std::lock_guard lock(queue_->mu);
    if (queue_->closed) return;
    queue_->tasks.push_back(std::move(task));
    if (queue_->scheduled) return;
    queue_->scheduled = true;
  }
  GSource* source = g_idle_source_new();
  // An idle source has a lower priority by default and would wait behind redraws; this puts tasks
  // on a level with ordinary events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The source owns a heap copy of the reference, deleted when the source is destroyed, so the
  // queue outlives the window if a drain is still pending.
  g_source_set_callback(source, drain, new QueueRef(queue_), [](gpointer data) { delete static_cast<QueueRef*>(data); });
  g_source_attach(source, nullptr);
  // The main context keeps its own reference until the source is removed.
  g_source_unref(source);
}

// ---- Window ----------------------------------------------------------------------------------------

namespace {

// One call from the page, as the worker runs it.
struct Call {
  std::uint64_t reply = 0;  // the key of its reply on the window thread
  core::Json id;            // the page's id of the call, returned with the answer
  Handler handler;          // empty when the call is refused
  core::Json args;
  // Why the call was refused; it becomes the error of the answer when there is no handler.
  std::string refusal;
};

// Both pointers are owned references, released once the answer is given or when the window is
// destroyed.
struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

}  // namespace

struct Window::Impl {
  Options opts;
  QueueRef queue = std::make_shared<Dispatcher::Queue>();
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // Remembers a Terminate that came before Run, since quitting a loop that is not running has no
  // effect on a later run.
  bool quit = false;

  // Window thread only.
  std::map<std::string, Handler> handlers;
  // The bound names in order of binding, written into the page script; Bind keeps it in step with
  // handlers.
  std::vector<std::string> names;
  std::map<std::uint64_t, Reply> replies;
  // Keys come from here and not from the page's ids, which start again at 1 in every new document
  // and could collide with calls still waiting.
  std::uint64_t lastReply = 0;

  // The worker and its queue of calls.
  std::mutex mu;
  std::condition_variable wake;
  // Guarded by mu, as is stopping.
  std::deque<Call> calls;
  bool stopping = false;
  std::thread worker;

  // The order matters. The worker is joined first because it uses this object and posts to the
  // queue; then the queue is closed because posted answers capture this; only then are the replies
  // and GTK objects released. A handler already running is waited for, so a slow one delays the
  // destruction.
  ~Impl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
      calls.clear();
    }
    wake.notify_all();
    // Not joinable when Create failed before it started the worker; the null checks below serve
    // the same early returns.
    if (worker.joinable()) worker.join();
    close(*queue);
    // Calls still without an answer are rejected, so their promises do not stay pending.
    for (auto& [key, r] : replies) {
      webkit_script_message_reply_return_error_message(r.reply, "the window is closing");
      webkit_script_message_reply_unref(r.reply);
      g_object_unref(r.context);
    }
    if (window) gtk_widget_destroy(window);
    if (context) g_object_unref(context);
    if (content) g_object_unref(content);
    if (loop) g_main_loop_unref(loop);
  }

  // Replaces the whole set, because the list of names is written into the page script's text.
  // Scripts are injected at document start, so a function bound after the page has loaded appears
  // only at its next load.
  void installScripts() {
    webkit_user_content_manager_remove_all_scripts(content);
    // The engine's URL patterns have no port: the host and the page's token path select the page, and
    // the bridge script and the message handler check the whole prefix, port included.
    std::string allow = withoutPort(opts.pagePrefix) + "*";
    // The list ends with a null pointer and borrows the text of allow, which must live until both
    // scripts are made.
    const gchar* allowList[] = {allow.c_str(), nullptr};
    // A null world means the page's main world; the bridge script goes to the isolated one.
    auto add = [&](const std::string& source, const char* world) {
      WebKitUserScript* script =
          world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allowList, nullptr)
                : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    // Dumping the prefix as JSON quotes and escapes it, so it lands in the script as a string
    // literal.
    add(fill(kBridgeScript, "%PREFIX%", core::Dump(core::Json(opts.pagePrefix))), kWorld);
    add(fill(kPageScript, "%NAMES%", core::Dump(core::Json(names))), nullptr);
  }

  // A message from the bridge script: queue the call for the worker, keep its reply for the answer.
  void received(JSCValue* value, WebKitScriptMessageReply* reply) {
    Call call;
    const char* uri = webkit_web_view_get_uri(view);
    // The whole prefix, port included, is compared with the view's present address before anything
    // is parsed or queued.
    if (!uri || !std::string_view(uri).starts_with(opts.pagePrefix) || !jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "refused");
      return;
    }
    char* text = jsc_value_to_string(value);
    auto msg = core::ParseJson(text);
    g_free(text);
    if (!msg || !msg->is_object()) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return;
    }
    call.id = core::Member(*msg, "id");
    const core::Json& name = core::Member(*msg, "name");
    call.args = core::Member(*msg, "args");
    // The lookup happens here because handlers belongs to the window thread; the call carries its
    // own copy of the handler, and the worker never touches the map.
    auto h = name.is_string() ? handlers.find(name.get<std::string>()) : handlers.end();
    if (h == handlers.end()) {
      // A refused call still goes to the worker, so its answer carries the page's id and takes the
      // same road as the others.
      call.refusal = "no such function";
    } else if (!call.args.is_array()) {
      call.refusal = "malformed call";
    } else {
      call.handler = h->second;
    }
    call.reply = ++lastReply;
    // The extra references keep the reply and its script context alive after the signal handler
    // returns, until the answer comes.
    replies[call.reply] = {webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    {
      std::lock_guard lock(mu);
      calls.push_back(std::move(call));
    }
    wake.notify_one();
  }

  // Window thread only. Hands the JSON text to the waiting postMessage promise, then releases what
  // received kept; a key that is no longer known is ignored.
  void answer(std::uint64_t key, const std::string& text) {
    auto r = replies.find(key);
    if (r == replies.end()) return;
    JSCValue* value = jsc_value_new_string(r->second.context, text.c_str());
    webkit_script_message_reply_return_value(r->second.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(r->second.reply);
    g_object_unref(r->second.context);
    replies.erase(r);
  }

  // The worker's loop. Calls run one at a time in order of arrival, so a slow handler holds up
  // later calls but not the window. Handlers therefore run off the window thread and must post
  // through the Dispatcher whatever touches the window.
  void work() {
    for (;;) {
      Call call;
      {
        std::unique_lock lock(mu);
        wake.wait(lock, [&] { return stopping || !calls.empty(); });
        // Stopping wins over waiting calls: they are not run, and the destructor rejects their
        // replies.
        if (stopping) return;
        call = std::move(calls.front());
        calls.pop_front();
      }
      // For id 7 a handler returning 5 gives id 7, ok true, value 5; an unknown name gives id 7,
      // ok false and the error "no such function".
      core::OrderedJson answer = {{"id", call.id}};
      std::string error = call.refusal;
      if (call.handler) {
        // An exception leaving the thread function would end the program, so a std::exception is
        // turned into the call's error.
        try {
          auto result = call.handler(call.args);
          if (result) {
            answer["ok"] = true;
            answer["value"] = std::move(*result);
          } else {
            error = result.error().Message();
          }
        } catch (const std::exception& e) {
          error = e.what();
        }
      }
      // No "ok" yet means a refusal, a failed result or an exception; all three have left their
      // text in error.
      if (!answer.contains("ok")) {
        answer["ok"] = false;
        answer["error"] = error;
      }
      Dispatcher toWindow(queue);
      // The reply objects belong to the window thread, so only the key and the text cross over. If
      // the queue is closed by then, the task is dropped and the destructor rejects the call.
      toWindow([this, key = call.reply, text = core::Dump(answer)] { this->answer(key, text); });
    }
  }

  void leave(const char* uri) {
    if (uri && opts.onLeave) opts.onLeave(uri);
  }
};

namespace {

using Impl = Window::Impl;

// TRUE tells the engine that the reply is taken care of, either already or later through the kept
// reference.
gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<Impl*>(data)->received(value, reply);
  return TRUE;
}

// The top frame shows the page alone: a main-frame document from anywhere else is refused (and handed to
// onLeave), and so is every new window. Frames inside the page load as its security policy allows.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    webkit_policy_decision_ignore(decision);
    d->leave(uri.c_str());
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // FALSE leaves the decision to the engine's default; subresources and frames take this way.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri.starts_with(d->opts.pagePrefix)) return FALSE;
    webkit_policy_decision_ignore(decision);
    d->leave(uri.c_str());
    return TRUE;
  }
  // Navigation actions end here and follow the default; a top-frame document is judged when its
  // response arrives.
  return FALSE;
}

// Returning TRUE stops GTK from destroying the window, so onClose decides what closing means.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  if (d->opts.onClose) d->opts.onClose();
  return TRUE;  // the window stays
}

// Emitted when a script closes the view; it is treated like the window's close button.
void onViewClose(WebKitWebView*, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  if (d->opts.onClose) d->opts.onClose();
}

// Passes the keyboard focus on to the web content whenever the window gains it; FALSE lets GTK's
// own handling go on.
gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  gtk_widget_grab_focus(GTK_WIDGET(static_cast<Impl*>(data)->view));
  return FALSE;
}

// A crashed page process leaves an empty window: load the page again.
gboolean onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // A process ended through the API was ended on purpose and is not brought back.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
  return FALSE;
}

// Gives the WebDriver session the existing view instead of a new one; the engine requires that
// view to have been created as controlled by automation.
WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer data) { return static_cast<Impl*>(data)->view; }

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "TavrinPlusLauncher");
  unsigned parts[3] = {0, 0, 0};
  std::string_view v = d->opts.appVersion;
  // Splits at the dots: "1.4.2" gives 1, 4, 2 and "2.5" gives 2, 5, 0. A part that ParseInt64 does
  // not accept counts as 0, and anything after the third part is ignored.
  for (unsigned& part : parts) {
    auto dot = v.find('.');
    part = static_cast<unsigned>(core::ParseInt64(v.substr(0, dot)).value_or(0));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), d);
}

// Decodes the image and returns a reference the caller must release, or null when the data cannot
// be decoded.
GdkPixbuf* pixbufFrom(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so a reference is taken before the loader goes.
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

// Initialises GTK, which must precede every other GTK call here; unlike gtk_init, the check
// reports a missing display instead of ending the program.
core::Result<void> Available() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return core::Failf("no display to open the window on (DISPLAY={})", display ? display : "");
  }
  return {};
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

// Must run on the thread that will call Run. Every object is stored in d as soon as it is made, so
// an early return releases what exists so far through the Impl destructor.
core::Result<std::unique_ptr<Window>> Window::Create(const Options& opts) {
  if (auto ok = Available(); !ok) return core::Fail(ok.error());
  auto d = std::make_unique<Impl>();
  d->opts = opts;
  // With this variable set, any WebKitGTK program opens a listening inspector socket. Only a WebDriver
  // session, which reaches the window through it, may keep it.
  if (!opts.automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");

  std::string data = opts.dataDir.string();
  std::string cache = (opts.dataDir / "cache").string();
  WebKitWebsiteDataManager* store =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  d->context = webkit_web_context_new_with_website_data_manager(store);
  g_object_unref(store);
  if (!d->context) return core::Failf("the web engine did not start");
  webkit_web_context_set_cache_model(d->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (opts.automation) {
    webkit_web_context_set_automation_allowed(d->context, TRUE);
    g_signal_connect(d->context, "automation-started", G_CALLBACK(onAutomationStarted), d.get());
  }

  d->content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(d->content, kHandler, kWorld))
    return core::Failf("the web engine refused the bridge's message handler");
  // The signal's detail is the handler's name, so messages for other handlers would not arrive
  // here.
  g_signal_connect(d->content, fmt::format("script-message-with-reply-received::{}", kHandler).c_str(),
                   G_CALLBACK(onScriptMessage), d.get());
  d->installScripts();

  // The context, content manager and automation flag can be set only at construction, so all three
  // must be ready before the view.
  d->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d->context, "user-content-manager", d->content,
                                         "is-controlled-by-automation", opts.automation ? TRUE : FALSE, nullptr));
  if (!d->view) return core::Failf("the web engine did not create its view");
  WebKitSettings* settings = webkit_web_view_get_settings(d->view);
  webkit_settings_set_enable_developer_extras(settings, opts.debug);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is a light document: drawn without GPU compositing its web process needs about half the
  // memory (measured under Xvfb: 131 MB against 249 MB), and it starts no GL context of its own.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Returning TRUE suppresses the context menu outside debug mode.
  if (!opts.debug) g_signal_connect(d->view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }), nullptr);
  // The callbacks hold a plain pointer to the Impl; it stays valid when d moves into the Window,
  // because only the owning pointer moves.
  g_signal_connect(d->view, "decide-policy", G_CALLBACK(onDecidePolicy), d.get());
  g_signal_connect(d->view, "close", G_CALLBACK(onViewClose), d.get());
  g_signal_connect(d->view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);

  d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(d->window);
  gtk_window_set_title(win, opts.title.c_str());
  gtk_window_set_default_size(win, opts.width, opts.height);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  GdkGeometry hints{};
  hints.min_width = opts.minWidth;
  hints.min_height = opts.minHeight;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // An icon that cannot be decoded is skipped; the window opens without it.
  if (GdkPixbuf* icon = opts.iconPNG.empty() ? nullptr : pixbufFrom(opts.iconPNG)) {
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(d->window), GTK_WIDGET(d->view));
  gtk_widget_show(GTK_WIDGET(d->view));
  gtk_widget_grab_focus(GTK_WIDGET(d->view));
  g_signal_connect(d->window, "delete-event", G_CALLBACK(onDelete), d.get());
  g_signal_connect(d->window, "focus-in-event", G_CALLBACK(onFocusIn), d.get());
  // The window is realized but not yet mapped: the start shows it, or leaves it in the tray.
  gtk_widget_realize(d->window);

  d->loop = g_main_loop_new(nullptr, FALSE);
  // Started last, when no failure return remains and everything the worker uses is in place.
  d->worker = std::thread([impl = d.get()] { impl->work(); });
  return std::unique_ptr<Window>(new Window(std::move(d)));
}

// The returned Dispatcher shares the queue and may outlive the window; by then the queue is closed
// and its tasks are dropped.
Dispatcher Window::Dispatch() const { return Dispatcher(impl_->queue); }

// Window thread only, and before the page that needs the function is loaded, since the scripts act
// on new documents.
core::Result<void> Window::Bind(const std::string& name, Handler handler) {
  static const std::regex identifier(R"([A-Za-z_$][A-Za-z0-9_$]*)");
  // The name becomes a property of the page's window object and must be a plain identifier:
  // "load_2" passes, "2load" does not.
  if (!std::regex_match(name, identifier)) return core::Failf("not a script name");
  // The page script defines its functions as non-configurable, so a second definition of the same
  // name would throw there and leave the names after it undefined.
  if (impl_->handlers.contains(name)) return core::Failf("already bound");
  impl_->handlers.emplace(name, std::move(handler));
  impl_->names.push_back(name);
  impl_->installScripts();
  return {};
}

void Window::Navigate(const std::string& url) { webkit_web_view_load_uri(impl_->view, url.c_str()); }

// Runs in the page's main world without waiting; with no callback given, the script's result and
// errors are discarded.
void Window::Eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Blocks until Terminate, or returns at once if that was called before. The queue is closed on the
// way out, so a window is run only once.
void Window::Run() {
  if (!impl_->quit) g_main_loop_run(impl_->loop);
  close(*impl_->queue);
}

void Window::Terminate() {
  impl_->quit = true;
  close(*impl_->queue);  // nothing queued from now on runs, not even the rest of the current batch
  g_main_loop_quit(impl_->loop);
}

void* Window::Native() const { return impl_->window; }

// Builds a script for Eval. Both arguments are written as JSON, which quotes and escapes them:
// type "tick" with payload 5 gives window.__tavrin_event("tick",5).
std::string EventLine(const std::string& type, const core::OrderedJson& payload) {
  return "window.__tavrin_event(" + core::Dump(core::Json(type)) + "," + core::Dump(payload) + ")";
}

}  // namespace tavrin::webview
