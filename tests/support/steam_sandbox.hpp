#pragma once
// A Steam installation in a sandboxed home folder, as Steam for Linux lays it out: ~/.steam/registry.vdf
// naming the Steam folder and executable, the Steam folder with its library list, and a second library
// holding Valheim's app manifest and game folder with a "valheim.exe". The Steam executable is a program
// the test chooses (a stub that records its arguments).

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrin::testing {

struct SteamSandbox {
  std::filesystem::path steamDir;
  std::filesystem::path steamExe;
  std::filesystem::path library;
  std::filesystem::path gameDir;
  std::string buildID = "20185612";
  std::int64_t lastUpdated = 1718000000;

  // Lays everything out below `home`; the executable is a copy of `stub` (made executable).
  SteamSandbox(const std::filesystem::path& home, const std::filesystem::path& stub);
};

}  // namespace tavrin::testing
