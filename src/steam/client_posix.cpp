// Steam for Linux: its folder from its registry file (~/.steam/registry.vdf, which often names none) or
// the folders where its installs put it; it is started by the "steam" command, else its folder's
// "steam.sh", and a Flatpak install through flatpak. The game is its native build or its Windows build
// under Proton.

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/path.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "steam/client.hpp"

namespace tavrin::steam {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFlatpakID = "com.valvesoftware.Steam";

bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The folders where Steam's installs keep it, below the home folder: the usual one, the links Steam makes
// to it, the Flatpak's and the Snap's.
std::vector<fs::path> knownFolders(const fs::path& home) {
  return {home / ".local/share/Steam", home / ".steam/steam", home / ".steam/root",
          home / ".var/app" / kFlatpakID / ".local/share/Steam", home / "snap/steam/common/.local/share/Steam"};
}

// A program's full path through PATH, or nothing.
std::optional<fs::path> onPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  for (std::string_view rest = path; !rest.empty();) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const fs::path candidate = core::PathFromUtf8(std::string(dir)) / name;
    if (isFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

core::Result<Client> findClient() {
  const fs::path home = platform::UserProfileDir();
  std::optional<fs::path> dir;
  if (auto steamPath = platform::ReadUserRegistryString("Software\\Valve\\Steam", "SteamPath"); steamPath && !steamPath->empty()) {
    std::error_code ec;
    if (fs::is_directory(core::PathFromUtf8(*steamPath), ec)) dir = core::PathFromUtf8(*steamPath);
  }
  const auto known = knownFolders(home);
  for (const fs::path& folder : known) {
    if (dir) break;
    if (isFile(folder / "steam.sh")) dir = folder;
  }
  if (!dir) return core::Failf("Steam is not installed (no steam.sh in {})", core::Utf8FromPath(known.front()));

  Client client{.dir = core::Utf8FromPath(*dir)};
  // A Flatpak's Steam runs inside its sandbox: only flatpak starts it.
  if (dir->lexically_normal() == known[3].lexically_normal()) {
    auto flatpak = onPath("flatpak");
    if (!flatpak) return core::Failf("Steam is a Flatpak in {} but flatpak is not on the PATH", client.dir);
    client.exe = core::Utf8FromPath(*flatpak);
    client.args = {"run", kFlatpakID};
    return client;
  }
  if (auto steam = onPath("steam")) {
    client.exe = core::Utf8FromPath(*steam);
  } else if (isFile(*dir / "steam.sh")) {
    client.exe = core::Utf8FromPath(*dir / "steam.sh");
  } else {
    return core::Failf("steam not found on the PATH nor {}", core::Utf8FromPath(*dir / "steam.sh"));
  }
  return client;
}

const std::vector<std::string>& gameExecutables() {
  static const std::vector<std::string> names{"valheim.x86_64", "valheim.exe"};
  return names;
}

GameBuild buildOf(const fs::path& gameDir, const vdf::Node& appState, const std::string& steamDir, std::int64_t appID) {
  std::optional<vdf::Node> config;
  if (std::ifstream in(core::PathFromUtf8(steamDir) / "config" / "config.vdf", std::ios::binary); in) {
    if (auto parsed = vdf::Parse(in)) config = std::move(*parsed);
  }
  return DetectBuild(isFile(gameDir / "valheim.x86_64"), isFile(gameDir / "valheim.exe"), &appState,
                     config ? &*config : nullptr, appID);
}

}  // namespace tavrin::steam
