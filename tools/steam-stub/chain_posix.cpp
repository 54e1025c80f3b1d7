// The launch chain of Steam for Linux, played by copies of the stub: Steam expands "%command%" in the
// game's launch options into the chain and runs the line with the shell from the game folder; each
// program of the chain runs the rest of its arguments in its own place.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/path.hpp"
#include "core/text.hpp"
#include "launch/wrapper.hpp"
#include "platform/platform.hpp"
#include "stub.hpp"

namespace stub {

using tavrin::core::PathFromUtf8;
using tavrin::core::Utf8FromPath;

namespace {

// Runs the arguments after the first "--" in this process's place.
int execAfterDashes(const std::vector<std::string>& args) {
  auto dashes = std::find(args.begin(), args.end(), "--");
  if (dashes == args.end() || dashes + 1 == args.end()) return refuse("nothing to run after --");
  std::vector<char*> argv;
  for (auto it = dashes + 1; it != args.end(); ++it) argv.push_back(const_cast<char*>(it->c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  return refuse("cannot run " + *(dashes + 1));
}

std::vector<std::string> entries(const std::string& list) {
  std::vector<std::string> out;
  for (std::string_view rest = list; !rest.empty();) {
    const auto colon = rest.find(':');
    out.emplace_back(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return out;
}

bool hasEntry(const std::string& list, const std::string& entry) {
  const auto all = entries(list);
  return std::find(all.begin(), all.end(), entry) != all.end();
}

bool inGameFolder(const fs::path& game) {
  std::error_code ec;
  return fs::equivalent(fs::current_path(), game.parent_path(), ec);
}

// The native game: Doorstop is in it only when its variables and its preload reached it.
int nativeGame(const fs::path& self) {
  if (!inGameFolder(self)) return refuse("the game was not started in its folder");
  const bool v4 = envOr("DOORSTOP_ENABLED", "") == "1", v3 = envOr("DOORSTOP_ENABLE", "") == "TRUE";
  const std::string target = envOr(v4 ? "DOORSTOP_TARGET_ASSEMBLY" : "DOORSTOP_INVOKE_DLL_PATH", "");
  auto profile = (v4 || v3) ? profileOf(PathFromUtf8(target)) : std::nullopt;
  if (profile && (!hasEntry(envOr("LD_PRELOAD", ""), "libdoorstop_x64.so") ||
                  !hasEntry(envOr("LD_LIBRARY_PATH", ""), Utf8FromPath(*profile / "doorstop_libs"))))
    profile.reset();  // Doorstop's library was not preloaded: the game runs without it
  return gameStarted(profile);
}

// The Windows build under Proton: Wine loads the proxy only when told to prefer the native winhttp, and
// the proxy finds a Linux path only on drive Z:.
int protonGame(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "waitforexitandrun") return refuse("usage: proton waitforexitandrun <game> [arguments...]");
  const fs::path exe = PathFromUtf8(args[1]);
  if (!inGameFolder(exe)) return refuse("the game was not started in its folder");
  const std::vector<std::string> gameArgs(args.begin() + 2, args.end());
  std::string overrides = envOr("WINEDLLOVERRIDES", "");
  for (char& c : overrides) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::optional<fs::path> profile;
  std::error_code ec;
  if ((overrides.find("winhttp=n") != std::string::npos || overrides.find("winhttp=native") != std::string::npos) &&
      fs::exists(exe.parent_path() / "winhttp.dll", ec)) {
    auto values = readDoorstopConfig(exe.parent_path() / "doorstop_config.ini");
    if (!values) return refuse("the proxy is there but its configuration cannot be read");
    const std::string target = doorstopTarget(*values);
    if (doorstopOn(*values, gameArgs) && target.starts_with("Z:")) profile = profileOf(PathFromUtf8(target.substr(2)));
  }
  return gameStarted(profile);
}

}  // namespace

int startChain(const tavrin::steam::Install& game, const std::vector<std::string>& gameArgs) {
  const fs::path steamDir = PathFromUtf8(game.SteamDir), gameDir = PathFromUtf8(game.GameDir);
  const fs::path common = gameDir.parent_path();
  std::vector<std::string> chain{Utf8FromPath(steamDir / "ubuntu12_32" / "reaper"), "SteamLaunch", "AppId=892970", "--",
                                 Utf8FromPath(steamDir / "ubuntu12_32" / "steam-launch-wrapper"), "--"};
  if (game.Build == tavrin::steam::GameBuild::Native) {
    chain.insert(chain.end(), {Utf8FromPath(common / "SteamLinuxRuntime_sniper" / "_v2-entry-point"), "--verb=waitforexitandrun",
                               "--", Utf8FromPath(gameDir / "valheim.x86_64")});
  } else {
    chain.insert(chain.end(), {Utf8FromPath(common / "Proton 9.0 (Beta)" / "proton"), "waitforexitandrun",
                               Utf8FromPath(gameDir / "valheim.exe")});
  }
  chain.insert(chain.end(), gameArgs.begin(), gameArgs.end());
  std::string command;
  for (const auto& arg : chain) command += (command.empty() ? "" : " ") + tavrin::launch::ShellQuoted(arg);

  auto options = tavrin::steam::LaunchOptions(game.SteamDir, kAppID);
  if (!options) return refuse(options.error().Message());
  std::string line = *options;
  if (line.find("%command%") == std::string::npos) {
    line = command + (line.empty() ? "" : " " + line);  // options without it are the game's own arguments
  } else {
    for (auto at = line.find("%command%"); at != std::string::npos; at = line.find("%command%", at + command.size()))
      line.replace(at, 9, command);
  }
  auto started = tavrin::platform::StartProcess({"/bin/sh", "-c", line}, gameDir);
  if (!started) return refuse(started.error().Message());
  return 0;
}

std::optional<int> chainProgram(const std::string& name, const std::vector<std::string>& args) {
  if (name == "reaper" || name == "steam-launch-wrapper") return execAfterDashes(args);
  if (name == "_v2-entry-point") {
    ::unsetenv("LD_PRELOAD");  // the runtime's container does not take the host's preload
    return execAfterDashes(args);
  }
  if (name == "proton") return protonGame(args);
  if (name == "valheim.x86_64") {
    auto self = tavrin::platform::ExecutablePath();
    if (!self) return refuse(self.error().Message());
    return nativeGame(*self);
  }
  return std::nullopt;
}

}  // namespace stub
