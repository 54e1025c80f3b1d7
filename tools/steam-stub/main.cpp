// A stand-in for the Steam client in a sandbox Steam folder, where it takes the place of Steam's own
// executable (on Linux also of the "steam" command). Started the way the launcher starts Steam,
//
//   <steam> -applaunch 892970 --doorstop-enabled true|false [the game's arguments...]
//
// it "starts the game" it finds through the Steam folder it sits in (as the "steam" command, as the
// launcher finds it):
// - the Windows build on Windows: it reads the Doorstop proxy's configuration in the game folder and, when
//   the proxy is on, checks that it names an existing BepInEx preloader;
// - on Linux it runs the game's launch chain as Steam does: the game's launch options from the account's
//   localconfig.vdf, "%command%" expanded into a reaper and Steam's launch wrapper, then the runtime's entry
//   point (which drops a preload set before it) and the native game, or Proton and the Windows build, run
//   by the shell from the game folder. Copies of this program play each part, named after it; the native
//   game loads the loader only when Doorstop's variables and preload reach it, the Windows build under
//   Proton only with Wine's override of winhttp and a target on drive "Z:".
// Once up after a short start-up pause, the game writes the loader's log "BepInEx/LogOutput.log" in that
// profile, as BepInEx does, and the game's "Player.log" under the user profile folder. A refusal (no game,
// a broken proxy configuration) is printed, nothing is written, and the exit code is not 0.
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

std::optional<std::map<std::string, std::string>> readDoorstopConfig(const fs::path& file) {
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
    if ((section != "[General]" && section != "[UnityDoorstop]") || eq == std::string_view::npos) continue;
    std::string key(tavrin::core::TrimSpace(text.substr(0, eq)));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    values[key] = std::string(tavrin::core::TrimSpace(text.substr(eq + 1)));
  }
  return values;
}

std::string doorstopTarget(std::map<std::string, std::string>& values) {
  return values.contains("target_assembly") ? values["target_assembly"] : values["targetassembly"];
}

bool doorstopOn(std::map<std::string, std::string>& values, const std::vector<std::string>& args) {
  bool on = values["enabled"] == "true";
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--doorstop-enabled" || args[i] == "--doorstop-enable") on = args[i + 1] == "true";
  return on;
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

// The Windows build on Windows: the proxy in the game folder follows its configuration file, and the
// command line's switch over it.
int windowsGame(const fs::path& gameDir, const std::vector<std::string>& args) {
  std::optional<fs::path> profile;
  const fs::path config = gameDir / "doorstop_config.ini";
  std::error_code ec;
  if (fs::exists(gameDir / "winhttp.dll", ec)) {
    auto values = readDoorstopConfig(config);
    if (!values) return refuse("the proxy is there but " + Utf8FromPath(config) + " cannot be read");
    if (doorstopOn(*values, args)) {
      const std::string target = doorstopTarget(*values);
      profile = profileOf(PathFromUtf8(target));
      if (!profile) return refuse("target_assembly \"" + target + "\" is not an existing BepInEx/core/BepInEx.Preloader.dll");
    }
  }
  return gameStarted(profile);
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

  // Steam's folder is the one that holds this program, or, for the "steam" command, the one Steam's
  // location finds.
  auto self = tavrin::platform::ExecutablePath();
  if (!self) return refuse(self.error().Message());
  std::error_code ec;
  auto game = fs::exists(self->parent_path() / "steamapps" / "libraryfolders.vdf", ec)
                  ? tavrin::steam::FindGame(Utf8FromPath(self->parent_path()), kAppID)
                  : tavrin::steam::Locate(kAppID);
  if (!game) return refuse(game.error().Message());
  const std::vector<std::string> gameArgs(args.begin() + 2, args.end());
  if (game->Build == tavrin::steam::GameBuild::Windows) return windowsGame(PathFromUtf8(game->GameDir), gameArgs);
  return startChain(*game, gameArgs);
}

}  // namespace

int gameStarted(const std::optional<fs::path>& profile) {
  const auto pause = tavrin::core::ParseInt64(envOr("TAVRIN_STEAM_STUB_DELAY_MS", "1500")).value_or(1500);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  const std::string version = envOr("TAVRIN_STEAM_STUB_VERSION", "0.219.16");
  if (profile) {
    const fs::path log = *profile / "BepInEx" / "LogOutput.log";
    if (auto made = tavrin::core::MakeDirs(log.parent_path()); !made) return refuse(made.error().Message());
    if (auto written = tavrin::core::WriteFileAtomic(log, loaderLog(*profile, version)); !written)
      return refuse(written.error().Message());
  }
  const fs::path playerLog = tavrin::platform::UserProfileDir() / "AppData" / "LocalLow" / "IronGate" / "Valheim" / "Player.log";
  if (auto made = tavrin::core::MakeDirs(playerLog.parent_path()); made) {
    (void)tavrin::core::WriteFileAtomic(playerLog, "Initialize engine version: 2022.3.50f1\nValheim version: l-" + version +
                                                        " (network version 33)\n");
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
