#pragma once
// The launcher's window with its web engine (WebKitGTK on Linux, WebView2 on Windows), and the bridge
// between the page and native code.
//
// Everything here but Dispatcher runs on the window thread (the main thread, where the toolkit lives).
// Other threads reach the window only through a Dispatcher.
//
// The bridge: the page gets one global function per bound name. Each engine carries a call from the
// page's top document to native code only when that document lies in the page's own address space, so
// neither a frame nor another page can call anything. Calls run on one worker task, one at a time and in
// call order; their answers return in the same order.

#include <chrono>
#include <cstdint>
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
  // The origin whose documents the page's frames show ("https://site.example"); a navigation to anywhere
  // else but the page is refused before it starts. Empty: frames show nothing from outside.
  std::string frameOrigin;
  std::uint32_t background = 0x000000;  // the page's background colour (0xRRGGBB), shown before it paints
  // Shown at once, filled with the background colour, before the engine starts; otherwise the window is
  // created hidden and the start shows it later (or never).
  bool shown = false;
  // Called with the system's window (a GtkWindow, an HWND) as soon as it exists, before it is shown: the
  // start dresses it (the dark title bar).
  std::function<void(void* window)> onWindow;
  bool debug = false;  // developer tools and the engine's context menu
  // Let a WebDriver session drive the window (the window is then created as controlled by automation).
  // Test builds only: the normal program never sets it.
  bool automation = false;
  std::string appVersion;  // told to a WebDriver session
  // The top frame was asked to load another address (a link, a new window); the window stays where it
  // is. Called on the window thread.
  std::function<void(const std::string& url)> onLeave;
  // A download was asked for (by the page or a frame) and refused: nothing is ever saved. Window thread.
  std::function<void(const std::string& url)> onDownload;
  // The window's close box (or the system's close command). The window is not destroyed.
  std::function<void()> onClose;
  // The window was minimised (true) or brought back from the task bar (false). Window thread.
  std::function<void(bool minimised)> onMinimised;
  // The session ends (log-off, shut-down): the program must be done when this returns. Where the system
  // tells no window of it, never called.
  std::function<void()> onEndSession;
};

// A bound function: the call's arguments (a JSON array) give its answer. An error rejects the page's
// promise with the error's text. Runs on a worker task of the bridge, never on the window thread.
using Handler = std::function<core::Result<core::OrderedJson>(const core::Json& args)>;

// Whether the window can be shown: on Linux a display to connect to (initialising the toolkit), on
// Windows the WebView2 runtime and the loader that the program carries, made ready in `dataDir` (the
// engine's data folder of Options). A missing runtime is an error with the code kNoRuntime; the text of
// any other error is the whole message for the player.
core::Result<void> Available(const fs::path& dataDir);
inline constexpr const char* kNoRuntime = "no_web_runtime";

// The first line of the message shown when the engine does not start.
extern const char* const kEngineFailure;

// Clears the engine's environment variables that would open a debugging port or change the engine's
// command line. Called first thing in the program, before any thread starts; a test build started for
// automation keeps what its WebDriver session needs.
void ClearEngineEnvironment(bool automation);

class Window {
 public:
  // Creates the window (centred, at its size with its minimum size; shown or hidden as Options say) with
  // its web view.
  static core::Result<std::unique_ptr<Window>> Create(const Options& opts);
  // Stops the bridge's worker (waiting for the call it runs) and destroys the window.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Dispatcher Dispatch() const;
  // Binds a page function: "name" becomes a global function of every page loaded afterwards. Names are
  // script identifiers and bound once. Calls of the functions of one lane run one at a time, in order;
  // lanes run side by side, so that a function that waits long on a lane of its own holds up no other.
  core::Result<void> Bind(const std::string& name, Handler handler, const std::string& lane = "");
  void Navigate(const std::string& url);
  // Evaluates script in the page's main world; the outcome is ignored.
  void Eval(const std::string& script);
  // Runs the task on the window thread once the pause has passed; dropped when the loop ends first.
  void After(std::chrono::milliseconds pause, std::function<void()> task);
  // Runs the window's loop until Terminate; afterwards every queued task is dropped.
  void Run();
  // Ends the loop (also when asked before the loop runs).
  void Terminate();
  // The system's window (a GtkWindow, an HWND), for the tray.
  void* Native() const;

  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The script that delivers one event to the page: window.__tavrin_event("<type>",<compact JSON>).
std::string EventLine(const std::string& type, const core::OrderedJson& payload);

}  // namespace tavrin::webview
