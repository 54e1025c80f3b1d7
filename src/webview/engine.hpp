#pragma once
// The web engine inside the Windows window host (win.cpp): what the host asks of it and tells it. The
// program's engine is WebView2 (webview2.cpp); tests give the host an engine of their own. Internal to
// the webview module and its tests.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "webview/webview.hpp"

namespace tavrin::webview {

struct EngineEvents {
  // A message from the top document, whose address is `source`.
  std::function<void(const std::string& source, const std::string& text)> message;
  // The page's process ended; the host decides when to load the page again.
  std::function<void()> crashed;
  // The engine's browser process ended: every view of it is gone until the engine is made anew (Restart).
  std::function<void()> browserExited;
  // An element of the page (the map's frame) went full screen (true) or left it (false): the host
  // window covers its screen meanwhile.
  std::function<void(bool)> fullScreen;
  // Runs a task on the window thread after the engine's current event handler has returned. The engine
  // hands on to it whatever may run a message loop (opening a link, a message box): none may run inside
  // an engine's handler.
  std::function<void(std::function<void()>)> later;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Creates the engine's view in the host's window, filling its client area. May run the window thread's
  // messages while it waits for the engine.
  virtual core::Result<void> Create(HWND window, const Options& opts, EngineEvents events) = 0;
  // Makes the engine anew in the same window after its browser process ended, with the document script
  // set before; the host then loads the page again. May run the window thread's messages.
  virtual core::Result<void> Restart() = 0;
  virtual void Resize(const RECT& client) = 0;
  // The window was hidden or minimised (false) or shown (true): a hidden view stops rendering.
  virtual void SetVisible(bool visible) = 0;
  // The window moved: the engine places what it draws outside the view (drop-down lists) anew.
  virtual void ParentMoved() = 0;
  // Moves the keyboard focus into the web content.
  virtual void Focus() = 0;
  // The script that runs at the start of every document from now on, replacing the one set before; done
  // once the engine has taken it. May run the window thread's messages while it waits.
  virtual core::Result<void> SetDocumentScript(const std::string& script) = 0;
  virtual void Navigate(const std::string& url) = 0;
  virtual void Eval(const std::string& script) = 0;
  // Hands one answer (JSON text) to the page's messenger.
  virtual void Answer(const std::string& json) = 0;
};

// WebView2, through the loader that Available made ready.
std::unique_ptr<Engine> NewWebView2();

// The page's messenger in the main world: it carries the page's calls to the host and the host's answers
// back.
std::string MessengerScript(const std::string& pagePrefix);

// Creates the window with the given engine inside.
core::Result<std::unique_ptr<Window>> CreateWithEngine(const Options& opts, std::unique_ptr<Engine> engine);

// The class of the launcher's main window.
inline constexpr wchar_t kWindowClass[] = L"webview";

}  // namespace tavrin::webview
