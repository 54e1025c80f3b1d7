// Steam for Windows: its folder and executable in the registry key HKCU\Software\Valve\Steam; the game is
// always its Windows build.

#include "core/path.hpp"
#include "platform/platform.hpp"
#include "steam/client.hpp"

namespace tavrin::steam {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSteamKey = "Software\\Valve\\Steam";

// Registry paths are written with forward slashes; they become backslashes.
std::string native(const std::string& path) { return core::Utf8FromPath(core::PathFromUtf8(path).make_preferred()); }

}  // namespace

core::Result<Client> findClient() {
  auto steamPath = platform::ReadUserRegistryString(kSteamKey, "SteamPath");
  if (!steamPath) {
    // NotFound says that the key cannot be opened; any other error means that the key is there but
    // its value could not be read, so the two get different messages.
    if (steamPath.error().Is(core::ErrorKind::NotFound)) {
      return core::Failf("Steam is not installed (no HKCU\\Software\\Valve\\Steam key)");
    }
    return core::Failf("the registry has no Steam path (SteamPath)");
  }
  auto steamExe = platform::ReadUserRegistryString(kSteamKey, "SteamExe");
  // SteamExe is optional. When it is missing or empty, a SteamPath of "c:/steam" leads to
  // "c:\steam\Steam.exe" once native has turned the slashes.
  std::string exe = steamExe && !steamExe->empty() ? *steamExe : core::Utf8FromPath(core::PathFromUtf8(*steamPath) / "Steam.exe");
  exe = native(exe);
  std::error_code ec;
  // With an error code given, a path that cannot be checked does not throw but counts as missing.
  if (!fs::exists(core::PathFromUtf8(exe), ec)) return core::Failf("Steam.exe not found: {}", exe);
  // The arguments stay empty and the packaging stays Plain, as the program is started directly.
  return Client{.dir = native(*steamPath), .exe = exe};
}

const std::vector<std::string>& gameExecutables() {
  static const std::vector<std::string> names{"valheim.exe"};
  return names;
}

// There is only one build here, so neither the folder nor the manifest is looked at.
GameBuild buildOf(const fs::path&, const vdf::Node&, const std::string&, std::int64_t) { return GameBuild::Windows; }

fs::path DefaultGameDataDir() { return platform::UserProfileDir() / "AppData" / "LocalLow" / "IronGate" / "Valheim"; }

// The game writes to the user's own profile whatever the install, with no Proton prefix in
// between.
fs::path GameDataDir(const Install&, std::int64_t) { return DefaultGameDataDir(); }

// No sandbox stands between Steam and the disk here.
bool SandboxSees(const Install&, const fs::path&) { return true; }

}  // namespace tavrin::steam
