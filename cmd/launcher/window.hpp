#pragma once
// The main window start: the page server, the window with the page, the event sink, the tray, the bound
// operations and the window's loop until the program is told to quit.

#include <filesystem>

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "start.hpp"

namespace tavrin::launcher {

// Runs on the main thread until the program is told to quit; gives the exit code.
int RunMainWindow(const StartOptions& opts, const Mode& mode, const std::filesystem::path& data, app::App& a,
                  platform::InstanceLock& lock);

}  // namespace tavrin::launcher
