#pragma once
// The main window start.

#include <filesystem>

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "start.hpp"

namespace tavrin::launcher {

// Runs on the main thread until the program is told to quit; gives the exit code.
int RunMainWindow(const StartOptions& opts, const Mode& mode, const std::filesystem::path& data, app::App& a,
                  platform::InstanceLock& lock);

}  // namespace tavrin::launcher
