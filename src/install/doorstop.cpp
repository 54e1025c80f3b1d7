#include "install/doorstop.hpp"

#include <charconv>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tavrin::install {

Doorstop DoorstopNames(int major) {
  if (major <= 3) {
    return {.major = 3, .enableArg = "--doorstop-enable", .section = "UnityDoorstop", .enabledKey = "enabled",
            .targetKey = "targetAssembly", .enabledVar = "DOORSTOP_ENABLE", .enabledValue = "TRUE",
            .targetVar = "DOORSTOP_INVOKE_DLL_PATH"};
  }
  return {.major = 4, .enableArg = "--doorstop-enabled", .section = "General", .enabledKey = "enabled",
          .targetKey = "target_assembly", .enabledVar = "DOORSTOP_ENABLED", .enabledValue = "1",
          .targetVar = "DOORSTOP_TARGET_ASSEMBLY"};
}

int DoorstopMajor(const std::filesystem::path& profile) {
  auto text = core::ReadFile(profile / ".doorstop_version");
  if (!text) return 4;
  const std::string_view version = core::TrimSpace(*text);
  int major = 0;
  auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), major);
  if (ec != std::errc() || end == version.data() || major <= 0) return 4;
  return major;
}

}  // namespace tavrin::install
