#pragma once
// The launcher's window with its web engine (WebKitGTK), and the bridge between the page and native code.
//
// Everything here but Dispatcher runs on the window thread (the main thread, where the toolkit lives).
// Other threads reach the window only through a Dispatcher.
//
// The bridge: the page gets one global function per bound name. A call travels as a DOM event to a
// script in an isolated script world, which alone can reach the native message handler; both scripts
// are injected into the top frame only and only for the page's own address space, so neither a frame of
// another origin nor another page can call anything. Calls run on one worker task, one at a time and in
// call order; their answers return in the same order.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace tavrin::webview {

namespace fs = std::filesystem;

// Queues tasks to the window thread from any thread; tasks run in the order queued. Copies share one
// queue, which outlives the window: once the window's loop has ended, queued and later tasks are dropped
// without running.
class Dispatcher {
 public:
  void operator()(std::function<void()> task) const;

  struct Queue;
  explicit Dispatcher(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

 private:
  std::shared_ptr<Queue> queue_;
};

struct Options {
  std::string title;
  int width = 1000;
  int height = 660;
  int minWidth = 900;
  int minHeight = 600;
  std::string_view iconPNG;  // the window's icon; none when empty
  fs::path dataDir;          // the engine's own data: cookies, the page's local storage, caches
  // The page's own address space ("http://127.0.0.1:<port>/<token>/"). The bridge exists only in
  // documents under it, and the window's top frame never shows anything else.
  std::string pagePrefix;
  bool debug = false;  // developer tools and the engine's context menu
  // Let a WebDriver session drive the window (the window is then created as controlled by automation).
  // Test builds only: the normal program never sets it.
  bool automation = false;
  std::string appVersion;  // told to a WebDriver session
  // The top frame was asked to load another address (a link, a new window); the window stays where it
  // is. Called on the window thread.
  std::function<void(const std::string& url)> onLeave;
  // The window's close box (or the system's close command). The window is not destroyed.
  std::function<void()> onClose;
};

// A bound function: the call's arguments (a JSON array) give its answer. An error rejects the page's
// promise with the error's text. Runs on the bridge's worker task, never on the window thread.
using Handler = std::function<core::Result<core::OrderedJson>(const core::Json& args)>;

// Whether the window can be shown: a display to connect to. Initialises the toolkit on success.
core::Result<void> Available();

class Window {
 public:
  // Creates the window (visible, centred, at its size with its minimum size) with its web view.
  static core::Result<std::unique_ptr<Window>> Create(const Options& opts);
  // Stops the bridge's worker (waiting for the call it runs) and destroys the window.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Dispatcher Dispatch() const;
  // Binds a page function: "name" becomes a global function of every page loaded afterwards. Names are
  // script identifiers and bound once.
  core::Result<void> Bind(const std::string& name, Handler handler);
  void Navigate(const std::string& url);
  // Evaluates script in the page's main world; the outcome is ignored.
  void Eval(const std::string& script);
  // Runs the window's loop until Terminate; afterwards every queued task is dropped.
  void Run();
  // Ends the loop (also when asked before the loop runs).
  void Terminate();
  // The toolkit's window (a GtkWindow), for the tray.
  void* Native() const;

  struct Impl;

 private:
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The script that delivers one event to the page: window.__tavrin_event("<type>",<compact JSON>).
std::string EventLine(const std::string& type, const core::OrderedJson& payload);

}  // namespace tavrin::webview
