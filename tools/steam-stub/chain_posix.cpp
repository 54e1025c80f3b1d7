// The launch chain of Steam for Linux, played by copies of the stub: Steam expands "%command%" in the
// game's launch options into the chain and runs the line with the shell from the game folder; each
// program of the chain runs the rest of its arguments in its own place.

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "core/files.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "launch/wrapper.hpp"
#include "platform/platform.hpp"
#include "stub.hpp"
#include "support/steam_sandbox.hpp"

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

// The entries of a list of paths that the dynamic linker reads (LD_PRELOAD also takes blanks).
std::vector<std::string> entries(const std::string& list, std::string_view separators) {
  std::vector<std::string> out;
  std::string entry;
  for (char c : list + std::string(1, separators.front())) {
    if (separators.find(c) == std::string_view::npos) {
      entry += c;
    } else if (!entry.empty()) {
      out.push_back(std::move(entry));
      entry.clear();
    }
  }
  return out;
}

bool inGameFolder(const fs::path& game) {
  std::error_code ec;
  return fs::equivalent(fs::current_path(), game.parent_path(), ec);
}

// The major version of the Doorstop library that the dynamic linker preloads into the game, as it finds
// it (an absolute path as it is, a name in the library path); 0 when none loads.
int preloadedDoorstop() {
  const auto dirs = entries(envOr("LD_LIBRARY_PATH", ""), ":;");
  for (const std::string& entry : entries(envOr("LD_PRELOAD", ""), ": ")) {
    std::vector<fs::path> candidates;
    if (entry.find('/') != std::string::npos) {
      candidates.push_back(PathFromUtf8(entry));
    } else {
      for (const std::string& dir : dirs) candidates.push_back(PathFromUtf8(dir) / PathFromUtf8(entry));
    }
    for (const fs::path& file : candidates) {
      auto bytes = tavrin::core::ReadFile(file);
      if (!bytes) continue;
      for (int major : {3, 4})
        if (*bytes == tavrin::testing::DoorstopLibraryBytes(major)) return major;
      break;  // another library
    }
  }
  return 0;
}

// The native game: Doorstop is in it only when its library was preloaded, and it behaves as that
// version's library does. Doorstop 3's constructor compares DOORSTOP_ENABLE without checking that it is
// set: without it the game dies at once.
int nativeGame(const fs::path& self, const std::vector<std::string>& args) {
  if (!inGameFolder(self)) return refuse("the game was not started in its folder");
  auto game = gameIn(self.parent_path());
  if (!game) return refuse("the game is not in its folder");
  std::optional<fs::path> profile;
  switch (preloadedDoorstop()) {
    case 3:
      if (!std::getenv("DOORSTOP_ENABLE")) {
        std::fprintf(stderr, "steam-stub: Doorstop 3 read DOORSTOP_ENABLE, which is not set\n");
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
      }
      if (envOr("DOORSTOP_ENABLE", "") == "TRUE") profile = profileOf(PathFromUtf8(envOr("DOORSTOP_INVOKE_DLL_PATH", "")));
      break;
    case 4:
      if (envOr("DOORSTOP_ENABLED", "") == "1") profile = profileOf(PathFromUtf8(envOr("DOORSTOP_TARGET_ASSEMBLY", "")));
      break;
    default:
      break;  // no Doorstop: the plain game
  }
  return gameStarted(*game, profile, args);
}

// The Windows build under Proton: Wine loads the proxy only when told to prefer the native winhttp, and
// the proxy finds a Linux path only on drive Z:.
int protonGame(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "waitforexitandrun") return refuse("usage: proton waitforexitandrun <game> [arguments...]");
  const fs::path exe = PathFromUtf8(args[1]);
  if (!inGameFolder(exe)) return refuse("the game was not started in its folder");
  auto game = gameIn(exe.parent_path());
  if (!game) return refuse("the game is not in its folder");
  const std::vector<std::string> gameArgs(args.begin() + 2, args.end());
  std::string overrides = envOr("WINEDLLOVERRIDES", "");
  for (char& c : overrides) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::optional<fs::path> profile;
  if (overrides.find("winhttp=n") != std::string::npos || overrides.find("winhttp=native") != std::string::npos) {
    std::string refusal;
    profile = proxyProfile(game->gameDir, gameArgs, "Z:", refusal);
    if (!refusal.empty()) return refuse(refusal);
  }
  return gameStarted(*game, profile, gameArgs);
}

}  // namespace

bool linuxSteam() { return true; }

int startChain(const Game& game, const std::vector<std::string>& gameArgs) {
  const fs::path& steamDir = game.steamDir;
  const fs::path& gameDir = game.gameDir;
  const fs::path common = gameDir.parent_path();
  std::vector<std::string> chain{Utf8FromPath(steamDir / "ubuntu12_32" / "reaper"), "SteamLaunch", "AppId=892970", "--",
                                 Utf8FromPath(steamDir / "ubuntu12_32" / "steam-launch-wrapper"), "--"};
  if (game.build == Build::Native) {
    chain.insert(chain.end(), {Utf8FromPath(common / "SteamLinuxRuntime_sniper" / "_v2-entry-point"), "--verb=waitforexitandrun",
                               "--", Utf8FromPath(gameDir / "valheim.x86_64")});
  } else {
    chain.insert(chain.end(), {Utf8FromPath(common / "Proton 9.0 (Beta)" / "proton"), "waitforexitandrun",
                               Utf8FromPath(gameDir / "valheim.exe")});
  }
  chain.insert(chain.end(), gameArgs.begin(), gameArgs.end());
  std::string command;
  for (const auto& arg : chain) command += (command.empty() ? "" : " ") + tavrin::launch::ShellQuoted(arg);

  std::string line = launchOptions(steamDir);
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
    // The runtime's container takes only an absolute preload from the host, and has its own library path.
    std::string kept;
    for (const std::string& entry : entries(envOr("LD_PRELOAD", ""), ": "))
      if (entry.starts_with("/")) kept += (kept.empty() ? "" : ":") + entry;
    ::setenv("LD_PRELOAD", kept.c_str(), 1);
    ::setenv("LD_LIBRARY_PATH", "/usr/lib/pressure-vessel/overrides/lib/x86_64-linux-gnu", 1);
    return execAfterDashes(args);
  }
  if (name == "proton") return protonGame(args);
  if (name == "valheim.x86_64") {
    auto self = tavrin::platform::ExecutablePath();
    if (!self) return refuse(self.error().Message());
    return nativeGame(*self, args);
  }
  return std::nullopt;
}

}  // namespace stub
