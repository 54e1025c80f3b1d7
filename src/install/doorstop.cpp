#include "install/doorstop.hpp"

#include <array>
#include <charconv>
#include <sstream>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tavrin::install {

namespace fs = std::filesystem;

namespace {

// Where the loader packs put Doorstop's Linux library: Doorstop 3's folder of libraries, then
// Doorstop 4's library at the pack's root under its upstream name and under the name one Valheim pack
// gave it.
constexpr std::array<const char*, 3> kLibraries{"doorstop_libs/libdoorstop_x64.so", "libdoorstop.so", "libdoorstopx64.so"};

bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// 3 or 4 from the configuration file's first Doorstop section; 0 when it has none.
int majorOfConfig(const fs::path& profile) {
  auto text = core::ReadFile(profile / "doorstop_config.ini");
  if (!text) return 0;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    const std::string_view section = core::TrimSpace(line);
    if (core::EqualFold(section, "[UnityDoorstop]")) return 3;
    if (core::EqualFold(section, "[General]")) return 4;
  }
  return 0;
}

int majorOfLibrary(const fs::path& profile) {
  for (std::size_t i = 0; i < kLibraries.size(); ++i)
    if (isFile(profile / kLibraries[i])) return i == 0 ? 3 : 4;
  return 0;
}

int majorOfVersionFile(const fs::path& profile) {
  auto text = core::ReadFile(profile / ".doorstop_version");
  if (!text) return 0;
  const std::string_view version = core::TrimSpace(*text);
  int major = 0;
  auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), major);
  if (ec != std::errc() || end == version.data() || major <= 0) return 0;
  return major;
}

}  // namespace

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

int DoorstopMajor(const fs::path& profile) {
  for (int (*tell)(const fs::path&) : {majorOfConfig, majorOfLibrary, majorOfVersionFile})
    if (const int major = tell(profile); major > 0) return major;
  return 4;
}

std::optional<fs::path> DoorstopLibrary(const fs::path& profile, int major) {
  // Doorstop 3's place first for Doorstop 3, else the root's libraries first.
  const std::array<std::size_t, 3> order = major <= 3 ? std::array<std::size_t, 3>{0, 1, 2} : std::array<std::size_t, 3>{1, 2, 0};
  for (std::size_t i : order)
    if (isFile(profile / kLibraries[i])) return fs::path(kLibraries[i]);
  return std::nullopt;
}

}  // namespace tavrin::install
