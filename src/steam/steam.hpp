#pragma once
// Where Steam and the game are: the Steam client's folder and executable from the current user's
// registry, the game's folder, build and last update from Steam's library list and the game's app
// manifest. Nothing is started and nothing is written.

#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace tavrin::steam {

// A located Steam client and game. Paths are native (on Windows the registry's forward slashes become
// backslashes).
struct Install {
  std::string SteamDir;  // the Steam client's folder ("SteamPath")
  std::string SteamExe;  // the Steam client's executable; it existed when the record was made
  std::string GameDir;   // <library>/steamapps/common/<installdir>; it held "valheim.exe"
  std::string BuildID;   // the game's build id from its app manifest, possibly empty
  std::int64_t Updated = 0;  // the app manifest's "LastUpdated" in Unix seconds; 0 when missing or malformed
};

// Locates Steam through the registry key HKCU\Software\Valve\Steam, then the game with FindGame.
core::Result<Install> Locate(std::int64_t appID);

// Finds the game in the Steam folder's libraries: the Steam folder first, then every library of
// steamapps/libraryfolders.vdf. Fills everything but SteamExe.
core::Result<Install> FindGame(const std::string& steamDir, std::int64_t appID);

}  // namespace tavrin::steam
