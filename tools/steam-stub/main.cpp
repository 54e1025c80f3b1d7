// A stand-in for the Steam client in a sandbox Steam folder, where it takes the place of Steam's own
// executable (on Linux also of the "steam" command). Started the way the launcher starts Steam,
//
//   <steam> -applaunch 892970 --doorstop-enabled true|false [the game's arguments...]
//
// it "starts the game" it finds through the Steam folder it sits in (as the "steam" command, the one
// Steam for Linux keeps in the home folder), read with its own reader of Steam's files, never the
// launcher's:
// - the Windows build on Windows: it reads the Doorstop proxy's configuration in the game folder and, when
//   the proxy is on, checks that it names an existing BepInEx preloader;
// - on Linux it runs the game's launch chain as Steam does: the arguments after the app id joined and
//   split again at blanks (as Steam for Linux passes them on), the game's launch options as Steam holds
//   them (set while it runs, they stay in its memory and reach the account's localconfig.vdf only when it
//   exits), "%command%" expanded into a reaper and Steam's launch wrapper, then the runtime's entry point
//   (which keeps only an absolute preload and replaces the library path) and the native game, or Proton
//   and the Windows build, run by the shell from the game folder. Copies of this program play each part,
//   named after it. The native game loads the loader only through a preloaded Doorstop library of the
//   pack, each version as the real one behaves: Doorstop 3 crashes the game when DOORSTOP_ENABLE is not
//   set, Doorstop 4 stays out unless DOORSTOP_ENABLED is 1. The Windows build under Proton loads it only
//   with Wine's override of winhttp, a target on drive "Z:" and the section, keys and switch of the
//   proxy's own version.
// Once up after a short start-up pause, the game writes the loader's log "BepInEx/LogOutput.log" in that
// profile, as BepInEx does, and its "Player.log" with its command line in its data folder (that of its
// build), where it also looks for the character it joins with. A refusal (no game, a broken proxy
// configuration, a character it does not find) is printed, nothing is written, and the exit code is not 0.
//
//   <stub> --lay-out <home> [<build> [<launch options>]]
//
// lays out a sandbox Steam below <home> (as Steam for Linux does for a user with that home folder) with
// copies of this program as its executables, the game's build ("windows", "native", "proton"; by default
// the system's) and the game's launch options, and prints the path of Steam's executable.
//
// Environment:
//   TAVRIN_STEAM_STUB_RECORD    a file that receives the arguments as a JSON array (written first, always)
//   TAVRIN_STEAM_STUB_DELAY_MS  the game's start-up pause before its logs are written (default 1500)
//   TAVRIN_STEAM_STUB_VERSION   the game version that the logs name (default 0.219.16)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "stub.hpp"
#include "support/steam_sandbox.hpp"

namespace stub {

using tavrin::core::PathFromUtf8;
using tavrin::core::Utf8FromPath;

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "steam-stub: %s\n", why.c_str());
  return kRefused;
}

std::optional<fs::path> profileOf(const fs::path& target) {
  const fs::path core = target.parent_path();
  const fs::path bepinex = core.parent_path();
  if (target.filename() != "BepInEx.Preloader.dll" || core.filename() != "core" || bepinex.filename() != "BepInEx")
    return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return std::nullopt;
  return bepinex.parent_path();
}

namespace {

// The values of one section ("[General]", "[UnityDoorstop]") of Doorstop's configuration file, keys
// lower-cased; nothing when the file cannot be read.
std::optional<std::map<std::string, std::string>> readDoorstopConfig(const fs::path& file, std::string_view wanted) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> values;
  std::string section, line;
  while (std::getline(in, line)) {
    std::string_view text = tavrin::core::TrimSpace(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    if (text.front() == '[') {
      section = std::string(text);
      continue;
    }
    auto eq = text.find('=');
    if (section != wanted || eq == std::string_view::npos) continue;
    std::string key(tavrin::core::TrimSpace(text.substr(0, eq)));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    values[key] = std::string(tavrin::core::TrimSpace(text.substr(eq + 1)));
  }
  return values;
}

}  // namespace

std::optional<fs::path> proxyProfile(const fs::path& gameDir, const std::vector<std::string>& args, std::string_view drive,
                                     std::string& refusal) {
  std::error_code ec;
  if (!fs::exists(gameDir / "winhttp.dll", ec)) return std::nullopt;
  const auto bytes = tavrin::core::ReadFile(gameDir / "winhttp.dll");
  const int major = bytes && *bytes == tavrin::testing::ProxyLibraryBytes(3) ? 3 : 4;
  auto values = readDoorstopConfig(gameDir / "doorstop_config.ini", major == 3 ? "[UnityDoorstop]" : "[General]");
  if (!values) {
    refusal = "the proxy is there but " + Utf8FromPath(gameDir / "doorstop_config.ini") + " cannot be read";
    return std::nullopt;
  }
  bool on = (*values)["enabled"] == "true";
  const std::string doorstopSwitch = major == 3 ? "--doorstop-enable" : "--doorstop-enabled";
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == doorstopSwitch) on = args[i + 1] == "true";
  if (!on) return std::nullopt;
  // The keys are read in lower case; the refusal names them as the configuration spells them.
  const std::string key = major == 3 ? "targetAssembly" : "target_assembly";
  const std::string target = (*values)[major == 3 ? "targetassembly" : "target_assembly"];
  if (!target.starts_with(drive)) return std::nullopt;  // a path the proxy cannot open
  auto profile = profileOf(PathFromUtf8(target.substr(drive.size())));
  if (!profile) refusal = "the " + key + " \"" + target + "\" is not an existing BepInEx/core/BepInEx.Preloader.dll";
  return profile;
}

fs::path gameDataDir(const Game& game) {
  const fs::path home = PathFromUtf8(envOr("HOME", "/"));
  switch (game.build) {
    case Build::Windows:
      return tavrin::platform::UserProfileDir() / "AppData" / "LocalLow" / "IronGate" / "Valheim";
    case Build::Native: {
      fs::path config = PathFromUtf8(envOr("XDG_CONFIG_HOME", ""));
      if (!config.is_absolute()) config = home / ".config";
      return config / "unity3d" / "IronGate" / "Valheim";
    }
    case Build::Proton: break;
  }
  // Wine's user in the game's prefix, in the game's library.
  const fs::path steamapps = game.gameDir.parent_path().parent_path();
  return steamapps / "compatdata" / std::to_string(kAppID) / "pfx" / "drive_c" / "users" / "steamuser" / "AppData" / "LocalLow" /
         "IronGate" / "Valheim";
}

std::string launchOptions(const fs::path& steamDir) {
  if (auto running = tavrin::core::ReadFile(tavrin::testing::RunningLaunchOptionsFile(steamDir))) return *running;
  auto users = readKeyValues(steamDir / "config" / "loginusers.vdf");
  const KeyValues* list = users ? users->child({"users"}) : nullptr;
  if (!list) return "";
  std::string id;
  for (const auto& [key, user] : list->children)
    if (user.value("MostRecent") == "1") id = key;
  if (id.empty() && list->children.size() == 1) id = list->children.begin()->first;
  const auto steamID = tavrin::core::ParseInt64(id);
  if (!steamID) return "";
  const std::string account = std::to_string(static_cast<std::uint64_t>(*steamID) & 0xFFFFFFFFu);
  auto config = readKeyValues(steamDir / "userdata" / account / "config" / "localconfig.vdf");
  const KeyValues* app =
      config ? config->child({"UserLocalConfigStore", "Software", "Valve", "Steam", "apps", std::to_string(kAppID)}) : nullptr;
  return app ? app->value("LaunchOptions") : "";
}

namespace {

std::string clock() {
  return fmt::format("{:%d.%m.%Y %H:%M:%S}", fmt::localtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
}

// The loader's log as BepInEx writes it at a start: its banner, the preloader, one line per plugin folder
// and the game's version line.
std::string loaderLog(const fs::path& profile, const std::string& version) {
  std::string log = "[Message:   BepInEx] BepInEx 5.4.22.0 - valheim (" + clock() + ")\n"
                    "[Info   :   BepInEx] Running under Unity v2022.3.50\n"
                    "[Info   :   BepInEx] CLR runtime version: 4.0.30319.42000\n"
                    "[Info   :   BepInEx] Supports SRE: True\n"
                    "[Info   :   BepInEx] System platform: Bits64, Windows\n"
                    "[Message:   BepInEx] Preloader started\n"
                    "[Info   :   BepInEx] Loaded 1 patcher method from [BepInEx.Preloader 5.4.22.0]\n"
                    "[Message:   BepInEx] Preloader finished\n"
                    "[Message:   BepInEx] Chainloader ready\n"
                    "[Message:   BepInEx] Chainloader started\n";
  std::vector<std::string> plugins;
  std::error_code ec;
  for (fs::directory_iterator it(profile / "BepInEx" / "plugins", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) plugins.push_back(Utf8FromPath(it->path().filename()));
  std::sort(plugins.begin(), plugins.end());
  log += "[Info   :   BepInEx] " + std::to_string(plugins.size()) + " plugins to load\n";
  for (const auto& p : plugins) log += "[Info   :   BepInEx] Loading [" + p + "]\n";
  log += "[Message:   BepInEx] Chainloader startup complete\n"
         "[Info   : Unity Log] Valheim version: l-" + version + " (network version 33)\n";
  return log;
}

int layOut(const std::vector<std::string>& args) {
  auto self = tavrin::platform::ExecutablePath();
  if (!self) return refuse(self.error().Message());
  auto build = args.size() > 2 ? tavrin::steam::BuildNamed(args[2]) : tavrin::testing::DefaultBuild();
  if (!build) return refuse("no such build of the game: " + args[2]);
  try {
    tavrin::testing::SteamSandbox steam(PathFromUtf8(args[1]), *self, *build);
    if (args.size() > 3) steam.SetLaunchOptions(args[3]);
    std::printf("%s\n", Utf8FromPath(steam.steamExe).c_str());
  } catch (const std::exception& e) {
    return refuse(std::string("could not lay out the sandbox Steam: ") + e.what());
  }
  return 0;
}

std::vector<std::string> splitAtBlanks(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& arg : args) joined += arg + " ";
  std::vector<std::string> out;
  std::istringstream words(joined);
  for (std::string word; words >> word;) out.push_back(word);
  return out;
}

// The Steam folder: the one that holds this program, else, for the "steam" command, the one Steam for
// Linux keeps in the home folder.
fs::path steamFolder(const fs::path& self) {
  std::error_code ec;
  if (fs::exists(self.parent_path() / "steamapps" / "libraryfolders.vdf", ec)) return self.parent_path();
  return PathFromUtf8(envOr("HOME", "/")) / ".local" / "share" / "Steam";
}

// The game in the Steam folder's libraries: the first library whose app manifest names an install
// folder that holds one of the game's executables.
std::optional<Game> findGame(const fs::path& steamDir, std::string& why) {
  auto list = readKeyValues(steamDir / "steamapps" / "libraryfolders.vdf");
  const KeyValues* folders = list ? list->child({"libraryfolders"}) : nullptr;
  if (!folders) {
    why = "no library list in " + Utf8FromPath(steamDir);
    return std::nullopt;
  }
  std::vector<fs::path> libraries{steamDir};
  for (const auto& [key, library] : folders->children)
    if (const std::string path = library.value("path"); !path.empty()) libraries.push_back(PathFromUtf8(path));
  for (const fs::path& library : libraries) {
    auto manifest = readKeyValues(library / "steamapps" / ("appmanifest_" + std::to_string(kAppID) + ".acf"));
    const KeyValues* state = manifest ? manifest->child({"AppState"}) : nullptr;
    if (!state || state->value("installdir").empty()) continue;
    if (auto game = gameIn(library / "steamapps" / "common" / PathFromUtf8(state->value("installdir")))) {
      game->steamDir = steamDir;
      return game;
    }
  }
  why = "app " + std::to_string(kAppID) + " is not installed in this Steam";
  return std::nullopt;
}

int run(const std::vector<std::string>& args) {
  if (const std::string record = envOr("TAVRIN_STEAM_STUB_RECORD", ""); !record.empty()) {
    if (auto written = tavrin::core::WriteFileAtomic(PathFromUtf8(record), nlohmann::json(args).dump()); !written)
      return refuse(written.error().Message());
  }
  if (args.size() < 2 || args[0] != "-applaunch") {
    std::fprintf(stderr, "usage: steam -applaunch %lld [--doorstop-enabled true|false] [arguments...]\n"
                         "       steam --lay-out <home> [windows|native|proton [<launch options>]]\n", static_cast<long long>(kAppID));
    return kUsage;
  }
  if (args[1] != std::to_string(kAppID)) return refuse("app " + args[1] + " is not installed in this Steam");

  auto self = tavrin::platform::ExecutablePath();
  if (!self) return refuse(self.error().Message());
  std::string why;
  auto game = findGame(steamFolder(*self), why);
  if (!game) return refuse(why);
  const std::vector<std::string> tail(args.begin() + 2, args.end());
  if (game->build == Build::Windows) {
    std::string refusal;
    auto profile = proxyProfile(game->gameDir, tail, "", refusal);
    if (!refusal.empty()) return refuse(refusal);
    return gameStarted(*game, profile, tail);
  }
  // Steam for Linux hands the arguments after the app id on as one line, split again at blanks.
  return startChain(*game, splitAtBlanks(tail));
}

}  // namespace

std::optional<Game> gameIn(const fs::path& gameDir) {
  std::error_code ec;
  if (fs::exists(gameDir / "valheim.x86_64", ec)) return Game{.gameDir = gameDir, .build = Build::Native};
  if (fs::exists(gameDir / "valheim.exe", ec)) return Game{.gameDir = gameDir, .build = linuxSteam() ? Build::Proton : Build::Windows};
  return std::nullopt;
}

int gameStarted(const Game& game, const std::optional<fs::path>& profile, const std::vector<std::string>& args) {
  const fs::path data = gameDataDir(game);
  // Joining with a character needs its file among the game's characters.
  for (std::size_t i = 0; i + 2 < args.size(); ++i) {
    if (args[i] != "-joinserverwithcharacter") continue;
    const fs::path file = data / "characters_local" / PathFromUtf8(args[i + 2] + ".fch");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return refuse("no character " + args[i + 2] + " in " + Utf8FromPath(data / "characters_local"));
  }
  const auto pause = tavrin::core::ParseInt64(envOr("TAVRIN_STEAM_STUB_DELAY_MS", "1500")).value_or(1500);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  const std::string version = envOr("TAVRIN_STEAM_STUB_VERSION", "0.219.16");
  if (profile) {
    const fs::path log = *profile / "BepInEx" / "LogOutput.log";
    if (auto made = tavrin::core::MakeDirs(log.parent_path()); !made) return refuse(made.error().Message());
    if (auto written = tavrin::core::WriteFileAtomic(log, loaderLog(*profile, version)); !written)
      return refuse(written.error().Message());
  }
  const fs::path playerLog = data / "Player.log";
  if (auto made = tavrin::core::MakeDirs(playerLog.parent_path()); made) {
    (void)tavrin::core::WriteFileAtomic(playerLog, "Initialize engine version: 2022.3.50f1\nCommand line: " + nlohmann::json(args).dump() +
                                                        "\nValheim version: l-" + version + " (network version 33)\n");
  }
  std::printf("steam-stub: Valheim %s started%s\n", version.c_str(), profile ? " with BepInEx" : "");
  return 0;
}

}  // namespace stub

int main(int argc, char** argv) {
  const std::vector<std::string> all = tavrin::platform::Arguments(argc, argv);
  std::vector<std::string> args(all.begin() + 1, all.end());
  if (args.size() >= 2 && args.size() <= 4 && args[0] == "--lay-out") return stub::layOut(args);
  if (auto self = tavrin::platform::ExecutablePath()) {
    if (auto code = stub::chainProgram(tavrin::core::Utf8FromPath(self->filename()), args)) return *code;
  }
  return stub::run(args);
}
