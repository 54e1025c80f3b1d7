#pragma once
// A Steam installation in a sandboxed home folder: Steam's registry values naming the Steam folder and
// executable, the Steam folder with its library list, and a second library holding Valheim's app
// manifest and game folder with a "valheim.exe". The Steam executable is a program the test chooses (a
// stub that records its arguments).

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::testing {

// Steam's values under the current user's key HKCU\Software\Valve\Steam, where this system keeps them:
// on Linux Steam's own registry file ~/.steam/registry.vdf below `home`; on Windows the key itself (in
// the test run's own Wine prefix: tests that use it take turns; outside Wine it refuses with an
// exception). They stay when the object ends, as an installed Steam's do.
class SteamRegistry {
 public:
  explicit SteamRegistry(std::filesystem::path home) : home_(std::move(home)) {}

  // Replaces the key's values with these (name, value) pairs, as Steam writes them.
  void Write(const std::vector<std::pair<std::string, std::string>>& values) const;
  // Removes the key, as if Steam had never been installed.
  void Remove() const;

 private:
  std::filesystem::path home_;
};

struct SteamSandbox {
  std::filesystem::path steamDir;
  std::filesystem::path steamExe;
  std::filesystem::path library;
  std::filesystem::path gameDir;
  std::string buildID = "20185612";
  std::int64_t lastUpdated = 1718000000;
  SteamRegistry registry;

  // Lays everything out below `home` (Steam's folder as Steam for Linux places it); the executable is a
  // copy of `stub` (made executable), named "steam.exe" when the stub is a Windows program.
  SteamSandbox(const std::filesystem::path& home, const std::filesystem::path& stub);
};

}  // namespace tavrin::testing
