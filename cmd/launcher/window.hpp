#pragma once
// The main window start: the page server, the window with the page, the event sink, the tray, the bound
// operations and the window's loop until the program is told to quit.

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "start.hpp"
#include "updates.hpp"

namespace tavrin::launcher {

struct ShellTiming {
  // How long after a modded launch the window goes to the tray when the close setting is on.
  std::chrono::milliseconds hideAfterLaunch = std::chrono::seconds(6);
  UpdateTiming updates;
  // Test builds: runs before every answer of the page server, so that a test can hold the page back.
  std::function<void()> holdPage;
};

// Runs on the main thread until the program is told to quit; gives the exit code. An update installed at
// the start or by the periodic task ends the process itself.
int RunMainWindow(const StartOptions& opts, const Mode& mode, const std::filesystem::path& data, app::App& a,
                  platform::InstanceLock& lock, const ShellTiming& timing = {});

}  // namespace tavrin::launcher
