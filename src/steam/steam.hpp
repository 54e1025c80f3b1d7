#pragma once
// Where Steam and the game are: the Steam client's folder and how to start it, the game's folder, build
// and last update from Steam's library list and the game's app manifest, which of the game's builds is
// installed, the Steam account that logged on last and the game's launch options. Nothing is started and
// nothing is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "vdf/vdf.hpp"

namespace tavrin::steam {

// How the game runs: its Windows build on Windows; on Linux its native build ("valheim.x86_64") or its
// Windows build under Proton.
enum class GameBuild { Windows, Native, Proton };
// "windows", "native", "proton".
std::string_view BuildName(GameBuild build);
// The build named so; nothing for any other text.
std::optional<GameBuild> BuildNamed(std::string_view name);

// How the Steam client is installed: plainly (Windows, a distribution's or Valve's package), or inside
// the sandbox of a Flatpak or a Snap, which shows the game only part of the user's files.
enum class SteamPackaging { Plain, Flatpak, Snap };

// A located Steam client and game. Paths are native (on Windows the registry's forward slashes become
// backslashes).
struct Install {
  std::string SteamDir;  // the Steam client's folder
  std::string SteamExe;  // the program that starts Steam; it existed when the record was made
  // Arguments before Steam's own ("run", "com.valvesoftware.Steam" when Steam is a Flatpak).
  std::vector<std::string> SteamArgs;
  std::string GameDir;   // <library>/steamapps/common/<installdir>; it held the game's executable
  std::string BuildID;   // the game's build id from its app manifest, possibly empty
  std::int64_t Updated = 0;  // the app manifest's "LastUpdated" in Unix seconds; 0 when missing or malformed
  GameBuild Build = GameBuild::Windows;
  SteamPackaging Packaging = SteamPackaging::Plain;
};

// Locates Steam (on Windows through the registry key HKCU\Software\Valve\Steam; on Linux through Steam's
// registry file or its known folders), then the game with FindGame.
core::Result<Install> Locate(std::int64_t appID);

// Finds the game in the Steam folder's libraries: the Steam folder first, then every library of
// steamapps/libraryfolders.vdf. Fills everything but SteamExe and SteamArgs.
core::Result<Install> FindGame(const std::string& steamDir, std::int64_t appID);

// The app id's depot that holds the game's Windows build.
inline constexpr std::int64_t kWindowsDepot = 892972;

// Which build a Linux game folder holds: only "valheim.x86_64" is the native build, only "valheim.exe"
// the Windows build under Proton. Otherwise the app manifest's AppState decides (an installed Windows
// depot, or a platform override from Windows in its UserConfig), then Steam's config.vdf root (a
// compatibility tool mapped to the app); the native build is the default.
GameBuild DetectBuild(bool nativeExe, bool windowsExe, const vdf::Node* appState, const vdf::Node* steamConfig,
                      std::int64_t appID);

// ---- What the game sees ---------------------------------------------------------------------------

// The folder where the game keeps its data (its characters folder "characters_local" and its
// "Player.log"): for the Windows build on Windows "AppData/LocalLow/IronGate/Valheim" in the user's
// profile folder; for the native build "unity3d/IronGate/Valheim" in the config folder it is given
// (XDG_CONFIG_HOME, by default "~/.config"; a Flatpak's and a Snap's are their own); under Proton
// "AppData/LocalLow/IronGate/Valheim" of the user "steamuser" in the game's Wine prefix, which lies in
// the game's library below "steamapps/compatdata/<app id>/pfx".
std::filesystem::path GameDataDir(const Install& in, std::int64_t appID);
// The Wine prefix that Proton gives the game: "<library>/steamapps/compatdata/<app id>/pfx".
std::filesystem::path PrefixDir(const Install& in, std::int64_t appID);
// The game's data folder when no game has been located: that of the build the system's Steam installs
// by default.
std::filesystem::path DefaultGameDataDir();

// Whether the game, started by this Steam, can read the folder: outside a sandbox always; in the
// Flatpak when the file-system access that its metadata and the system's and the user's overrides grant
// reaches it; in the Snap never, since its sandbox has a home of its own.
bool SandboxSees(const Install& in, const std::filesystem::path& folder);

// ---- The Steam account and the game's launch options ------------------------------------------------

// The Steam ID of the first individual account; an account id is a Steam ID's low 32 bits.
inline constexpr std::uint64_t kFirstSteamID = 76561197960265728ull;

// The Steam ID of the account that logged on last, from <Steam folder>/config/loginusers.vdf: the user
// marked "MostRecent", else the only user; an empty string otherwise or when the file cannot be read.
std::string SteamID(const std::filesystem::path& steamDir);

// The account id of an individual account's Steam ID (decimal text); nothing for any other text.
std::optional<std::uint32_t> AccountID(const std::string& steamID);

// The game's launch options as the player set them in Steam ("LaunchOptions" of the app in
// userdata/<account id>/config/localconfig.vdf of the account that logged on last); empty when none are
// set. Fails when there is no such account or its file cannot be read.
core::Result<std::string> LaunchOptions(const std::string& steamDir, std::int64_t appID);

}  // namespace tavrin::steam
