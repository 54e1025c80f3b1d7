#pragma once
// Starting the game through the Steam client: the argument list for Steam's executable and the start
// itself. Steam runs the game with the arguments after the app id.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tavrin::launch {

// What one launch is made of. Args uses all but SteamExe and Profile, which serve Start.
struct Inputs {
  std::string SteamExe;     // full path of Steam's executable
  std::vector<std::string> SteamArgs;  // its arguments before Steam's own (a Flatpak's "run" and id)
  std::int64_t AppID = 0;   // the game's Steam app id
  std::string Profile;      // the launcher's profile folder with the installed modpack
  std::string Server;       // "host:port" of the community server, or empty
  std::string Password;     // the server password, or empty
  std::string Character;    // "tavrin/<name>", or empty
  std::string PackVersion;  // the synced modpack's version, or empty
  bool Vanilla = false;     // a launch without mods
  std::string SaveDir;      // a save folder for the game, or empty
  int DoorstopMajor = 4;    // the loader pack's Doorstop: its switch is named after its version
  bool Wrapper = false;     // the native Linux game: the modded launch asks the wrapper script for Doorstop
};

// Whether the modded launch hands the game's own arguments to the wrapper script through its file in the
// profile instead of Steam's command line.
bool ThroughWrapper(const Inputs& in);

// The game's own arguments, one element per argument: "-savedir" with the save folder when one is given,
// and with a server the join arguments, "-password", "-tavrin" and "-tavrinbuild".
std::vector<std::string> GameArgs(const Inputs& in);

// The arguments for Steam's executable (without the executable itself), one element per argument:
// "-applaunch" and the app id, the Doorstop switch, the wrapper's marker for a modded launch through it,
// then the game's own arguments unless the wrapper takes them from its file.
std::vector<std::string> Args(const Inputs& in);

// Starts Steam's executable with SteamArgs and Args in the executable's folder and returns at once; nothing is waited
// for and no handle is kept. A modded launch first checks that the profile holds the mod loader's
// preloader; through the wrapper it then writes the game's arguments into the wrapper's file (0600, in two
// steps), refusing with the code "bad_argument" a password that a line of that file cannot carry (a
// line break or another control character). The arguments go to the process as a vector, never through
// a shell.
core::Result<void> Start(const Inputs& in);

}  // namespace tavrin::launch
