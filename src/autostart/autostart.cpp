/*
 * Adds or removes the launcher's log-on entry through the platform layer, quoting the executable's
 * path so that a space in it does not split the command.
 */
#include "autostart/autostart.hpp"

#include "platform/platform.hpp"

namespace tavrin::autostart {

std::string CommandLine(const std::string& exePath) { return "\"" + exePath + "\" --tray"; }

core::Result<void> Set(bool on, const std::string& exePath) {
  if (on && exePath.empty()) return core::Failf("the launcher's own path is unknown");
  if (on) return platform::SetRunEntry(kEntryName, CommandLine(exePath));
  return platform::DeleteRunEntry(kEntryName);
}

}  // namespace tavrin::autostart
