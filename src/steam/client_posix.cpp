// Steam for Linux: its folder from its registry file (~/.steam/registry.vdf, which often names none) or
// the folders where its installs put it; it is started by the "steam" command, else its folder's
// "steam.sh", and a Flatpak install through flatpak. The game is its native build or its Windows build
// under Proton. A Flatpak's or a Snap's Steam shows the game only what its sandbox lets it see.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "core/path.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "steam/client.hpp"

namespace tavrin::steam {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFlatpakID = "com.valvesoftware.Steam";
constexpr const char* kFlatpakSystemBase = "/var/lib/flatpak";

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
    client.packaging = SteamPackaging::Flatpak;
    return client;
  }
  if (dir->lexically_normal() == known[4].lexically_normal()) client.packaging = SteamPackaging::Snap;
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

namespace {

fs::path dataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  fs::path dir = data ? core::PathFromUtf8(data) : fs::path();
  return dir.is_absolute() ? dir : platform::UserProfileDir() / ".local" / "share";
}

// The config folder that Steam gives the native game: the user's own (XDG_CONFIG_HOME, by default
// ~/.config); the Flatpak points it into the app's own folder, and the Snap's home is its own.
fs::path gameConfigHome(SteamPackaging packaging) {
  const fs::path home = platform::UserProfileDir();
  switch (packaging) {
    case SteamPackaging::Flatpak: return home / ".var/app" / kFlatpakID / "config";
    case SteamPackaging::Snap: return home / "snap/steam/common/.config";
    case SteamPackaging::Plain: break;
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path dir = config ? core::PathFromUtf8(config) : fs::path();
  return dir.is_absolute() ? dir : home / ".config";
}

bool within(const fs::path& base, const fs::path& path) {
  const fs::path b = base.lexically_normal(), p = path.lexically_normal();
  auto b_end = b.end();
  if (!b.empty() && b.filename().empty()) --b_end;  // a trailing separator names no component
  return std::mismatch(b.begin(), b_end, p.begin(), p.end()).first == b_end;
}

// The folder a Flatpak file-system entry names ("host", "home", "~/x", "/x", "xdg-data/x",
// "xdg-config/x"; any ":ro", ":rw" or ":create" left off); nothing for the others.
std::optional<fs::path> flatpakFolder(std::string_view entry, const fs::path& home, const fs::path& data) {
  if (const auto colon = entry.rfind(':'); colon != std::string_view::npos) entry = entry.substr(0, colon);
  if (entry == "host") return fs::path("/");
  if (entry == "home" || entry == "~") return home;
  if (entry.starts_with("~/")) return home / core::PathFromUtf8(std::string(entry.substr(2)));
  if (entry.starts_with("/")) return core::PathFromUtf8(std::string(entry));
  for (auto [name, dir] : {std::pair{std::string_view("xdg-data"), data}, std::pair{std::string_view("xdg-config"), home / ".config"}}) {
    if (entry == name) return dir;
    if (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '/')
      return dir / core::PathFromUtf8(std::string(entry.substr(name.size() + 1)));
  }
  return std::nullopt;
}

// The "filesystems" entries of a Flatpak key file's [Context] group, in order.
std::vector<std::string> flatpakFilesystems(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  bool context = false;
  for (std::string line; std::getline(in, line);) {
    const std::string_view text = core::TrimSpace(line);
    if (text.starts_with("[")) {
      context = text == "[Context]";
      continue;
    }
    if (!context || !text.starts_with("filesystems=")) continue;
    std::string_view rest = text.substr(12);
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      if (auto entry = core::TrimSpace(rest.substr(0, semi)); !entry.empty()) out.emplace_back(entry);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
  }
  return out;
}

// The Flatpak's grants in the order flatpak applies them: the app's metadata (in the user's or the
// system's installation), the system's overrides, the user's (those of "flatpak override --user").
bool flatpakSees(const fs::path& folder) {
  const fs::path home = platform::UserProfileDir(), data = dataHome();
  const fs::path user = data / "flatpak", system = kFlatpakSystemBase;
  std::vector<fs::path> files;
  const fs::path metadata = fs::path("app") / kFlatpakID / "current" / "active" / "metadata";
  files.push_back(isFile(user / metadata) ? user / metadata : system / metadata);
  for (const fs::path& base : {system, user})
    for (const char* name : {"global", kFlatpakID}) files.push_back(base / "overrides" / name);

  std::set<fs::path> granted;
  for (const fs::path& file : files) {
    for (const std::string& entry : flatpakFilesystems(file)) {
      const bool denied = entry.starts_with("!");
      auto dir = flatpakFolder(denied ? std::string_view(entry).substr(1) : std::string_view(entry), home, data);
      if (!dir) continue;
      if (denied) {
        granted.erase(dir->lexically_normal());
      } else {
        granted.insert(dir->lexically_normal());
      }
    }
  }
  return std::any_of(granted.begin(), granted.end(), [&](const fs::path& dir) { return within(dir, folder); });
}

}  // namespace

fs::path DefaultGameDataDir() { return gameConfigHome(SteamPackaging::Plain) / "unity3d" / "IronGate" / "Valheim"; }

fs::path GameDataDir(const Install& in, std::int64_t appID) {
  if (in.Build != GameBuild::Proton) return gameConfigHome(in.Packaging) / "unity3d" / "IronGate" / "Valheim";
  return PrefixDir(in, appID) / "drive_c" / "users" / "steamuser" / "AppData" / "LocalLow" / "IronGate" / "Valheim";
}

bool SandboxSees(const Install& in, const fs::path& folder) {
  switch (in.Packaging) {
    case SteamPackaging::Plain: return true;
    case SteamPackaging::Flatpak: return flatpakSees(fs::absolute(folder));
    case SteamPackaging::Snap: break;
  }
  return false;
}

}  // namespace tavrin::steam
