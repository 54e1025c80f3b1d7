#include "window.hpp"

#include <signal.h>

namespace tavrin::launcher {

// Until the web view window exists, the main window is a quiet loop: it keeps the process alive, takes
// raise requests from second starts, and ends on a termination signal (the tray's "Quit" to come).
int RunMainWindow(const StartOptions&, const Mode& mode, const std::filesystem::path&, app::App& a, platform::InstanceLock& lock) {
  lock.OnRaise([&a, title = mode.title] { a.processLog("raise: show the window \"" + title + "\""); });
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  int sig = 0;
  sigwait(&quit, &sig);
  return 0;
}

}  // namespace tavrin::launcher
