#pragma once
// What the parts of the stub Steam share: the game's start (its logs), Doorstop's configuration file and
// the way out on a refusal.

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stub {

namespace fs = std::filesystem;

inline constexpr std::int64_t kAppID = 892970;
inline constexpr int kUsage = 2;
inline constexpr int kRefused = 3;

// One object of a key-value file, keys lower-cased.
struct KeyValues {
  std::map<std::string, std::string> values;
  std::map<std::string, KeyValues> children;
  // The child at that path of keys (any case); nothing when one is missing.
  const KeyValues* child(std::initializer_list<std::string_view> path) const;
  // The value of that key (any case); empty when missing.
  std::string value(std::string_view name) const;
};
// The file read; nothing when it cannot be opened or read.
std::optional<KeyValues> readKeyValues(const fs::path& file);

// The game as this Steam finds it, and the build it runs.
enum class Build { Windows, Native, Proton };
struct Game {
  fs::path steamDir;
  fs::path gameDir;  // <library>/steamapps/common/<installdir>
  Build build = Build::Windows;
};
// The game's data folder for its build: the characters and "Player.log".
fs::path gameDataDir(const Game& game);
// The game's launch options as Steam has them: while it runs, in its memory, else in the logged-on
// account's localconfig.vdf.
std::string launchOptions(const fs::path& steamDir);

// Prints the reason and gives the refusal's exit code.
int refuse(const std::string& why);
// The variable's value, or `fallback` when it is unset or empty.
std::string envOr(const char* name, const std::string& fallback);

// The profile whose preloader the Windows build's proxy in the game folder loads: it follows the
// configuration file's section and keys of its own version and that version's command-line switch over
// it (Doorstop 3 "[UnityDoorstop]", "targetAssembly", "--doorstop-enable"; Doorstop 4 "[General]",
// "target_assembly", "--doorstop-enabled"), and finds a target only on `drive`. Nothing when it stays
// off; `refusal` is set when its configuration is broken.
std::optional<fs::path> proxyProfile(const fs::path& gameDir, const std::vector<std::string>& args, std::string_view drive,
                                     std::string& refusal);
// The profile whose preloader the target names: <profile>/BepInEx/core/BepInEx.Preloader.dll, existing.
std::optional<fs::path> profileOf(const fs::path& target);

// The game is up after its start-up pause: it joins with a character only when the character's file is in
// its data folder (a refusal otherwise), writes the loader's log in the profile when the loader came with
// it, and its own "Player.log" with its command line always. Gives the exit code.
int gameStarted(const Game& game, const std::optional<fs::path>& profile, const std::vector<std::string>& args);

// Steam on Linux: runs the game's launch chain, expanded into the game's launch options, from the game
// folder. On Windows there is none: the game starts directly.
int startChain(const Game& game, const std::vector<std::string>& gameArgs);
// Whether this is Steam for Linux, whose game is its native build or its Windows build under Proton.
bool linuxSteam();
// The game found from a program of the chain, that is from the game's own folder.
std::optional<Game> gameIn(const fs::path& gameDir);
// The stub as a program of that chain, named by its file name ("reaper", "steam-launch-wrapper",
// "_v2-entry-point", "proton", "valheim.x86_64"); nothing when the name is none of them.
std::optional<int> chainProgram(const std::string& name, const std::vector<std::string>& args);

}  // namespace stub
