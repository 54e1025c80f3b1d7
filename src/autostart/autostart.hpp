#pragma once
// The start-at-log-on entry: the launcher registers itself to start hidden in the notification area.

#include <string>

#include "core/error.hpp"

namespace tavrin::autostart {

// The entry's name, the same in normal and test-bench mode.
inline constexpr const char* kEntryName = "TavrinPlus";

// The command line the entry runs: the executable, always quoted, then "--tray".
std::string CommandLine(const std::string& exePath);

// On: writes the entry for the executable, replacing an earlier one; an unknown (empty) path is an error. Off: removes it; a missing entry
// is success.
core::Result<void> Set(bool on, const std::string& exePath);

}  // namespace tavrin::autostart
