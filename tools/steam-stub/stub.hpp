#pragma once
// What the parts of the stub Steam share: the game's start (its logs), Doorstop's configuration file and
// the way out on a refusal.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "steam/steam.hpp"

namespace stub {

namespace fs = std::filesystem;

inline constexpr std::int64_t kAppID = 892970;
inline constexpr int kUsage = 2;
inline constexpr int kRefused = 3;

// Prints the reason and gives the refusal's exit code.
int refuse(const std::string& why);
// The variable's value, or `fallback` when it is unset or empty.
std::string envOr(const char* name, const std::string& fallback);

// The values of Doorstop's section ("[General]" of Doorstop 4, "[UnityDoorstop]" of Doorstop 3) of its
// configuration file, keys lower-cased; nothing when the file cannot be read.
std::optional<std::map<std::string, std::string>> readDoorstopConfig(const fs::path& file);
// The configuration's target assembly, in either version's name.
std::string doorstopTarget(std::map<std::string, std::string>& values);
// Whether the proxy is on: the configuration, overridden by either version's switch in the arguments.
bool doorstopOn(std::map<std::string, std::string>& values, const std::vector<std::string>& args);
// The profile whose preloader the target names: <profile>/BepInEx/core/BepInEx.Preloader.dll, existing.
std::optional<fs::path> profileOf(const fs::path& target);

// The game is up after its start-up pause: it writes the loader's log in the profile when the loader
// came with it, and its own "Player.log" always. Gives the exit code.
int gameStarted(const std::optional<fs::path>& profile);

// Steam on Linux: runs the game's launch chain, expanded into the game's launch options, from the game
// folder. On Windows there is none: the game starts directly.
int startChain(const tavrin::steam::Install& game, const std::vector<std::string>& gameArgs);
// The stub as a program of that chain, named by its file name ("reaper", "steam-launch-wrapper",
// "_v2-entry-point", "proton", "valheim.x86_64"); nothing when the name is none of them.
std::optional<int> chainProgram(const std::string& name, const std::vector<std::string>& args);

}  // namespace stub
