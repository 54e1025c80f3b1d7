#pragma once
// What each system decides of Steam and the game: where the Steam client is and how it is started, the
// game's executables and which of its builds a found game folder holds.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "steam/steam.hpp"

namespace tavrin::steam {

struct Client {
  std::string dir;                // Steam's folder
  std::string exe;                // the program that starts Steam
  std::vector<std::string> args;  // its arguments before Steam's own
  SteamPackaging packaging = SteamPackaging::Plain;
};
core::Result<Client> findClient();

// The names of the game's executable that make a folder the game's, in the order they are looked for.
const std::vector<std::string>& gameExecutables();

// The build of the game in the folder, whose app manifest's AppState is given.
GameBuild buildOf(const std::filesystem::path& gameDir, const vdf::Node& appState, const std::string& steamDir,
                  std::int64_t appID);

}  // namespace tavrin::steam
