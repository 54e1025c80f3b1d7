#pragma once
// A Steam installation in a sandboxed home folder, laid out as Steam writes it on this system: Steam's
// registry values (on Windows its folder and executable; Steam for Linux's registry file names neither),
// the Steam folder with its library list (and, once launch options are set, the account that logged on
// last with its local config), and a second
// library holding Valheim's app manifest and game folder, with the build the test chooses: the Windows
// build ("valheim.exe"), the native Linux build ("valheim.x86_64") or the Windows build under Proton. The
// programs of Steam's launch chain, the game's executable and Steam's own are copies of a program the
// test chooses (the stub Steam, or a stand-in that records its arguments).

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "steam/steam.hpp"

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
  // The values that an installed Steam keeps there: on Windows its folder and executable; Steam for
  // Linux often writes neither.
  static std::vector<std::pair<std::string, std::string>> Installed(const std::filesystem::path& steamDir,
                                                                    const std::filesystem::path& steamExe);

 private:
  std::filesystem::path home_;
};

// One account of loginusers.vdf: its Steam ID and its "MostRecent" value (empty: none).
struct SteamUser {
  std::string id;
  std::string mostRecent;
};
// loginusers.vdf as Steam writes it.
std::string LoginUsersVdf(const std::vector<SteamUser>& users);
// An account's localconfig.vdf as Steam writes it, with the game's launch options (none when empty).
std::string LocalConfigVdf(const std::string& launchOptions);

// What the stand-in libraries of a loader pack hold, by Doorstop's major version: the Linux library
// ("libdoorstop.so", "doorstop_libs/libdoorstop_x64.so") and the Windows proxy ("winhttp.dll"). The stub
// Steam's game behaves as the real library of that version does.
std::string DoorstopLibraryBytes(int major);
std::string ProxyLibraryBytes(int major);

// Where the stub Steam keeps the game's launch options set while it runs: in its memory, which is not
// Steam's file; they reach localconfig.vdf only when Steam exits.
std::filesystem::path RunningLaunchOptionsFile(const std::filesystem::path& steamDir);

// The build the system's Steam installs by default: the Windows build on Windows, the native one on Linux
// (steam_registry_*.cpp).
steam::GameBuild DefaultBuild();
// The build that loads the mod loader through the proxy in the game folder: the Windows build on Windows,
// on Linux the Windows build under Proton.
steam::GameBuild ProxyBuild();

struct SteamSandbox {
  std::filesystem::path steamDir;
  std::filesystem::path steamExe;  // what the launcher starts: Steam's executable, on Linux "steam" on binDir
  std::filesystem::path binDir;    // a folder for PATH that holds "steam" (Linux only)
  std::filesystem::path library;
  std::filesystem::path gameDir;
  std::string buildID = "20185612";
  std::int64_t lastUpdated = 1718000000;
  std::string steamID = "76561198000000002";  // the account that logged on
  steam::GameBuild build;
  SteamRegistry registry;

  steam::SteamPackaging packaging;

  // Lays everything out below `home` (Steam's folder as Steam for Linux places it, or the Flatpak's in
  // its app folder, started by a "flatpak" on binDir); the executables are copies of `stub` (made
  // executable), Steam's named "steam.exe" when the stub is a Windows program.
  SteamSandbox(const std::filesystem::path& home, const std::filesystem::path& stub,
               steam::GameBuild build = DefaultBuild(), steam::SteamPackaging packaging = steam::SteamPackaging::Plain);

  // The account that logged on last and its local config with these launch options for the game, as
  // Steam writes them when it ends.
  void SetLaunchOptions(const std::string& options) const;
  // The player sets the launch options in the running Steam: they take effect at its next launch, but its
  // file keeps what it held until ExitSteam.
  void SetLaunchOptionsInSteam(const std::string& options) const;
  // Steam exits: what it holds in memory is written to its file.
  void ExitSteam() const;
  // The game's data folder (its characters and Player.log) for the build laid out, or another.
  std::filesystem::path GameData() const { return GameData(build); }
  std::filesystem::path GameData(steam::GameBuild of) const;
  // The file that holds them.
  std::filesystem::path LocalConfig() const;
};

}  // namespace tavrin::testing
