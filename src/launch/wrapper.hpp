#pragma once
// The launcher's wrapper script for the native Linux game. The player names it once in the game's launch
// options ("<script>" %command%), so Steam runs it with the whole command it starts the game with. A
// start from the Steam library passes through it unchanged; a launch of the launcher's carries the marker
// argument, and the script then drops the marker and Doorstop's switches, notes in the profile that it
// ran, appends the game's own arguments from the file the launcher wrote in the profile (Steam splits
// the arguments of "-applaunch" at blanks, so a password with a blank would arrive in pieces), and puts
// Doorstop's variables and preload in front of the game's own executable only: Steam runs native games
// inside its runtime container, whose entry point drops a preload set earlier in the chain and replaces
// the library path.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::launch {

// The argument that asks the wrapper for the mod loader.
inline constexpr std::string_view kWrapperMarker = "--tavrin-wrapper";
// The script's name in the launcher's data folder.
inline constexpr std::string_view kWrapperName = "tavrin-wrapper.sh";
// The file in the profile that the script rewrites at every launch it serves.
inline constexpr std::string_view kWrapperStamp = "tavrin-wrapper.stamp";
// The file in the profile with the game's arguments of the launcher's launch, one a line; the script
// takes them once and removes it.
inline constexpr std::string_view kWrapperArgs = "tavrin-wrapper.args";

// The text in single quotes for a POSIX shell: every character stays as it is.
std::string ShellQuoted(std::string_view text);

// The script's text: the profile's loader with that major version of Doorstop, whose library is `library`
// (relative to the profile), for the game in `gameDir`, the script itself lying at `self`. Paths are
// quoted for the shell and never evaluated.
std::string WrapperScript(const std::filesystem::path& self, const std::filesystem::path& profile,
                          const std::filesystem::path& gameDir, int doorstopMajor, const std::filesystem::path& library);

}  // namespace tavrin::launch
