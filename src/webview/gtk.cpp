#include "webview/webview.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <map>

#include "core/text.hpp"
#include "webview/bridge.hpp"

namespace tavrin::webview {

const char* const kEngineFailure = "Веб-движок WebKitGTK не запустился:";

namespace {

// The isolated script world of the bridge and its message handler's name.
constexpr const char* kWorld = "tavrin-bridge";
constexpr const char* kHandler = "tavrin";

// The native side's messenger, in the isolated world where alone the message handler exists: it carries
// the page's calls to the handler and the handler's answers back.
constexpr std::string_view kMessengerScript = R"JS((() => {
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

using QueueRef = std::shared_ptr<Dispatcher::Queue>;

// Asks the main context to drain the queue once.
void wakeOnMainContext(const QueueRef& queue) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        Drain(**static_cast<QueueRef*>(data));
        return G_SOURCE_REMOVE;
      },
      new QueueRef(queue), [](gpointer data) { delete static_cast<QueueRef*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

void ClearEngineEnvironment(bool automation) {
  // Either variable makes any WebKitGTK program open a listening inspector, which runs script in the
  // page. Only a WebDriver session, which reaches the window through the first, may keep it.
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  if (!automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
}

struct Window::Impl {
  Options opts;
  QueueRef queue = std::make_shared<Dispatcher::Queue>();
  Bridge bridge;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  bool quit = false;
  CrashPolicy crashes;
  guint reload = 0;  // the pending reload after a crash, if any

  // The page's calls waiting for their answers, by key. Window thread only.
  struct Reply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  std::map<std::uint64_t, Reply> replies;
  std::uint64_t lastReply = 0;

  explicit Impl(const Options& o) : opts(o), bridge(o.pagePrefix, Dispatcher(queue)) {
    queue->wake = [q = std::weak_ptr(queue)] {
      if (auto held = q.lock()) wakeOnMainContext(held);
    };
  }

  ~Impl() {
    bridge.Stop();
    Close(*queue);
    if (reload) g_source_remove(reload);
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

  void installScripts() {
    webkit_user_content_manager_remove_all_scripts(content);
    // The engine's URL patterns have no port: the host and the page's token path select the page, and
    // the scripts and the bridge check the whole prefix, port included.
    std::string allow = withoutPort(opts.pagePrefix) + "*";
    const gchar* allowList[] = {allow.c_str(), nullptr};
    auto add = [&](const std::string& source, const char* world) {
      WebKitUserScript* script =
          world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allowList, nullptr)
                : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    std::string messenger(kMessengerScript);
    const std::string marker = "%PREFIX%";
    messenger.replace(messenger.find(marker), marker.size(), core::Dump(core::Json(opts.pagePrefix)));
    add(messenger, kWorld);
    add(PageScript(opts.pagePrefix, bridge.Names()), nullptr);
  }

  // A message from the messenger: the call goes to the bridge, its reply is kept for the answer.
  void received(JSCValue* value, WebKitScriptMessageReply* reply) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return;
    }
    char* text = jsc_value_to_string(value);
    std::uint64_t key = ++lastReply;
    auto queued = bridge.Receive(uri ? uri : "", text, [this, key](const std::string& answer) { this->answer(key, answer); });
    g_free(text);
    if (!queued) {
      webkit_script_message_reply_return_error_message(reply, queued.error().Message().c_str());
      return;
    }
    replies[key] = {webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  }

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

  void leave(const std::string& uri) {
    if (opts.onLeave) opts.onLeave(uri);
  }

  // The page's web process ended: the page loads again after a pause that grows with repeated crashes,
  // until the player is told that it is given up.
  void crashed() {
    if (reload) return;
    auto pause = crashes.Crashed(std::chrono::steady_clock::now());
    if (!pause) {
      GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", kCrashedText);
      gtk_window_set_title(GTK_WINDOW(box), opts.title.c_str());
      g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(box);
      return;
    }
    reload = g_timeout_add(static_cast<guint>(pause->count()), [](gpointer data) -> gboolean {
      auto* d = static_cast<Impl*>(data);
      d->reload = 0;
      webkit_web_view_load_uri(d->view, d->page.c_str());
      return G_SOURCE_REMOVE;
    }, this);
  }
  std::string page;  // the address last navigated to
};

namespace {

using Impl = Window::Impl;

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<Impl*>(data)->received(value, reply);
  return TRUE;
}

// The engine does not say which frame a navigation is for, so the rule at navigation time covers every
// frame: the page itself, and the documents of the frames' origin, may load; anything else (another
// site, about:blank, about:srcdoc, blob:, data:) is refused before a request leaves, and a link the
// player followed is handed to onLeave. A response for the top frame from anywhere but the page is
// refused too, so the top frame shows the page alone. New windows are always refused, their address
// handed to onLeave.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && MayLoad(d->opts.pagePrefix, d->opts.frameOrigin, uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action)) d->leave(uri);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (IsPageAddress(d->opts.pagePrefix, uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    d->leave(uri);
    return TRUE;
  }
  return FALSE;
}

// Nothing is ever saved: a frame could otherwise write files into the player's download folder (and
// the engine deletes a file of the same name when the save fails).
void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  webkit_download_cancel(download);
  auto* d = static_cast<Impl*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (d->opts.onDownload) d->opts.onDownload(uri ? uri : "");
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  if (d->opts.onClose) d->opts.onClose();
  return TRUE;  // the window stays
}

void onViewClose(WebKitWebView*, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  if (d->opts.onClose) d->opts.onClose();
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && d->opts.onMinimised)
    d->opts.onMinimised((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  return FALSE;
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto* view = static_cast<Impl*>(data)->view) gtk_widget_grab_focus(GTK_WIDGET(view));
  return FALSE;
}

// A crashed page process leaves an empty window: load the page again.
gboolean onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) static_cast<Impl*>(data)->crashed();
  return FALSE;
}

WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer data) { return static_cast<Impl*>(data)->view; }

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "TavrinPlusLauncher");
  unsigned parts[3] = {0, 0, 0};
  std::string_view v = d->opts.appVersion;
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

GdkPixbuf* pixbufFrom(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Maps the window and runs the main context until the window has drawn itself once (in its background
// colour) and the display has it, so that what comes next (the engine's start) never leaves an undrawn
// window on screen. A window that never draws (a display that stopped answering) is waited for at most
// kFirstDrawLimit.
constexpr guint kFirstDrawLimit = 2000;  // ms

void showDrawn(GtkWidget* window) {
  struct Wait {
    bool drawn = false;
    bool late = false;
  } wait;
  const gulong drawn = g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
    static_cast<Wait*>(data)->drawn = true;
    return FALSE;
  }), &wait);
  const guint limit = g_timeout_add(kFirstDrawLimit, [](gpointer data) -> gboolean {
    static_cast<Wait*>(data)->late = true;
    return G_SOURCE_REMOVE;
  }, &wait);
  gtk_widget_show(window);
  while (!wait.drawn && !wait.late) g_main_context_iteration(nullptr, TRUE);
  if (!wait.late) g_source_remove(limit);
  g_signal_handler_disconnect(window, drawn);
  gdk_display_flush(gtk_widget_get_display(window));
}

}  // namespace

core::Result<void> Available(const fs::path&) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return core::Failf("Лаунчеру негде открыть окно: нет графического дисплея.\nno display to open the window on (DISPLAY={})",
                       display ? display : "");
  }
  return {};
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

core::Result<std::unique_ptr<Window>> Window::Create(const Options& opts) {
  if (auto ok = Available(opts.dataDir); !ok) return core::Fail(ok.error());
  auto d = std::make_unique<Impl>(opts);
  const GdkRGBA background = {((opts.background >> 16) & 0xff) / 255.0, ((opts.background >> 8) & 0xff) / 255.0,
                              (opts.background & 0xff) / 255.0, 1.0};

  // The window comes first, in the page's colour, so that it can be on screen while the engine starts.
  d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(d->window);
  gtk_window_set_title(win, opts.title.c_str());
  gtk_window_set_default_size(win, opts.width, opts.height);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  GdkGeometry hints{};
  hints.min_width = opts.minWidth;
  hints.min_height = opts.minHeight;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = opts.iconPNG.empty() ? nullptr : pixbufFrom(opts.iconPNG)) {
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window {{ background-color: #{:06x}; }}", opts.background & 0xffffff);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(d->window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(d->window, "delete-event", G_CALLBACK(onDelete), d.get());
  g_signal_connect(d->window, "focus-in-event", G_CALLBACK(onFocusIn), d.get());
  g_signal_connect(d->window, "window-state-event", G_CALLBACK(onWindowState), d.get());
  gtk_widget_realize(d->window);
  if (opts.onWindow) opts.onWindow(d->window);
  if (opts.shown) showDrawn(d->window);

  std::string data = opts.dataDir.string();
  std::string cache = (opts.dataDir / "cache").string();
  WebKitWebsiteDataManager* store =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  d->context = webkit_web_context_new_with_website_data_manager(store);
  g_object_unref(store);
  if (!d->context) return core::Failf("the web engine did not start");
  webkit_web_context_set_cache_model(d->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(d->context, "download-started", G_CALLBACK(onDownloadStarted), d.get());
  if (opts.automation) {
    webkit_web_context_set_automation_allowed(d->context, TRUE);
    g_signal_connect(d->context, "automation-started", G_CALLBACK(onAutomationStarted), d.get());
  }

  d->content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(d->content, kHandler, kWorld))
    return core::Failf("the web engine refused the bridge's message handler");
  g_signal_connect(d->content, fmt::format("script-message-with-reply-received::{}", kHandler).c_str(),
                   G_CALLBACK(onScriptMessage), d.get());
  d->installScripts();

  d->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d->context, "user-content-manager", d->content,
                                         "is-controlled-by-automation", opts.automation ? TRUE : FALSE, nullptr));
  if (!d->view) return core::Failf("the web engine did not create its view");
  WebKitSettings* settings = webkit_web_view_get_settings(d->view);
  webkit_settings_set_enable_developer_extras(settings, opts.debug);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is a light document: drawn without GPU compositing its web process needs about half the
  // memory (measured under Xvfb: 131 MB against 249 MB), and it starts no GL context of its own.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!opts.debug) g_signal_connect(d->view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }), nullptr);
  g_signal_connect(d->view, "decide-policy", G_CALLBACK(onDecidePolicy), d.get());
  g_signal_connect(d->view, "close", G_CALLBACK(onViewClose), d.get());
  g_signal_connect(d->view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), d.get());
  // The view, too, shows the page's colour until the page paints.
  webkit_web_view_set_background_color(d->view, &background);
  gtk_container_add(GTK_CONTAINER(d->window), GTK_WIDGET(d->view));
  gtk_widget_show(GTK_WIDGET(d->view));
  gtk_widget_grab_focus(GTK_WIDGET(d->view));

  d->loop = g_main_loop_new(nullptr, FALSE);
  return std::make_unique<Window>(std::move(d));
}

Dispatcher Window::Dispatch() const { return Dispatcher(impl_->queue); }

core::Result<void> Window::Bind(const std::string& name, Handler handler, const std::string& lane) {
  if (auto bound = impl_->bridge.Bind(name, std::move(handler), lane); !bound) return bound;
  impl_->installScripts();
  return {};
}

void Window::Navigate(const std::string& url) {
  impl_->page = url;
  webkit_web_view_load_uri(impl_->view, url.c_str());
}

void Window::Eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Window::After(std::chrono::milliseconds pause, std::function<void()> task) {
  // When the pause has passed the task joins the queue, which drops it once the loop has ended.
  struct Timer {
    Dispatcher queue;
    std::function<void()> task;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(pause.count()),
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Timer*>(data);
        t->queue(std::move(t->task));
        return G_SOURCE_REMOVE;
      },
      new Timer{Dispatcher(impl_->queue), std::move(task)}, [](gpointer data) { delete static_cast<Timer*>(data); });
}

void Window::Run() {
  if (!impl_->quit) g_main_loop_run(impl_->loop);
  Close(*impl_->queue);
}

void Window::Terminate() {
  impl_->quit = true;
  Close(*impl_->queue);  // nothing queued from now on runs, not even the rest of the current batch
  g_main_loop_quit(impl_->loop);
}

void* Window::Native() const { return impl_->window; }

}  // namespace tavrin::webview
