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
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Creates the engine's view in the host's window, filling its client area. May run the window thread's
  // messages while it waits for the engine.
  virtual core::Result<void> Create(HWND window, const Options& opts, EngineEvents events) = 0;
  virtual void Resize(const RECT& client) = 0;
  // Moves the keyboard focus into the web content.
  virtual void Focus() = 0;
  // The script that runs at the start of every document from now on, replacing the one set before.
  virtual void SetDocumentScript(const std::string& script) = 0;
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
