#pragma once
// The game's launch options in Steam on Linux, which only the player can set: the native game needs the
// launcher's wrapper script in front of "%command%", the Windows build under Proton needs Wine to load
// Doorstop's winhttp.dll instead of its own. They are read, never written (Steam rewrites its file when
// it ends); when the needed part is missing, the player is given the line to paste.

#include <string>
#include <string_view>

#include "steam/steam.hpp"

namespace tavrin::launch {

// What the Windows build under Proton needs in front of "%command%".
inline constexpr std::string_view kWineOverride = "WINEDLLOVERRIDES=\"winhttp=n,b\"";

// Whether the options make a launch of this build load the mod loader: for the native build the wrapper
// script (its path, quoted or not) before "%command%"; under Proton a WINEDLLOVERRIDES assignment before
// "%command%" that has Wine prefer the native winhttp ("n,b", "native,builtin", "n" or "native"). The
// Windows build on Windows needs nothing.
bool OptionsReady(std::string_view options, steam::GameBuild build, std::string_view wrapper);
// Whether a Wine prefix's "user.reg" has Wine prefer the native winhttp for every program of the prefix or
// for the game (its section [Software\\Wine\\DllOverrides], or that of AppDefaults\\valheim.exe, with
// "winhttp" set as the launch options would set it), as
// BepInEx's guide for Proton and other mod managers set it: then the launch options need nothing.
bool PrefixPrefersNativeWinhttp(std::string_view userReg);

// The launch options to paste into Steam: the player's own ones with the needed part added, everything
// else (other tools in front of "%command%", the game's own arguments) kept as it is.
std::string SetupLine(std::string_view options, steam::GameBuild build, std::string_view wrapper);

}  // namespace tavrin::launch
