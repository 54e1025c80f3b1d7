#include "steam/steam.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "core/path.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "vdf/vdf.hpp"

namespace tavrin::steam {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSteamKey = "Software\\Valve\\Steam";

// Registry paths are written with forward slashes; on Windows they become backslashes.
std::string native(const std::string& path) { return core::Utf8FromPath(core::PathFromUtf8(path).make_preferred()); }

bool pathExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A file read with the VDF reader; nothing when it cannot be opened.
std::optional<core::Result<vdf::Node>> readVdf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return vdf::Parse(in);
}

}  // namespace

core::Result<Install> Locate(std::int64_t appID) {
  auto steamPath = platform::ReadUserRegistryString(kSteamKey, "SteamPath");
  if (!steamPath) {
    if (steamPath.error().Is(core::ErrorKind::NotFound)) {
      return core::Failf("Steam is not installed (no HKCU\\Software\\Valve\\Steam key)");
    }
    return core::Failf("the registry has no Steam path (SteamPath)");
  }
  auto steamExe = platform::ReadUserRegistryString(kSteamKey, "SteamExe");
  std::string exe = steamExe && !steamExe->empty() ? *steamExe : core::Utf8FromPath(core::PathFromUtf8(*steamPath) / "Steam.exe");

  const std::string steamDir = native(*steamPath);
  exe = native(exe);
  if (!pathExists(core::PathFromUtf8(exe))) return core::Failf("Steam.exe not found: {}", exe);

  auto found = FindGame(steamDir, appID);
  if (!found) return found;
  found->SteamExe = exe;
  return found;
}

core::Result<Install> FindGame(const std::string& steamDir, std::int64_t appID) {
  const fs::path libraryList = core::PathFromUtf8(steamDir) / "steamapps" / "libraryfolders.vdf";
  auto list = readVdf(libraryList);
  if (!list) return core::Failf("Steam found at {} but {} is missing", steamDir, core::Utf8FromPath(libraryList));
  if (!*list) return core::Fail(list->error());
  const vdf::Node* folders = (*list)->Child("libraryfolders");
  if (!folders) return core::Failf("libraryfolders.vdf: no root object");

  // Steam lists its own folder as a library too; searching it twice is harmless.
  std::vector<std::string> libraries{steamDir};
  for (const auto& [key, library] : folders->Children) {
    if (std::string path = library->Value("path"); !path.empty()) libraries.push_back(std::move(path));
  }

  const fs::path manifestName = core::PathFromUtf8(fmt::format("appmanifest_{}.acf", appID));
  for (const std::string& library : libraries) {
    const fs::path steamapps = core::PathFromUtf8(library) / "steamapps";
    auto manifest = readVdf(steamapps / manifestName);
    if (!manifest || !*manifest) continue;
    const vdf::Node* state = (*manifest)->Child("AppState");
    if (!state) continue;
    const std::string installDir = state->Value("installdir");
    if (installDir.empty()) continue;
    const fs::path gameDir = steamapps / "common" / core::PathFromUtf8(installDir);
    if (!pathExists(gameDir / "valheim.exe")) continue;
    return Install{
        .SteamDir = steamDir,
        .GameDir = core::Utf8FromPath(gameDir),
        .BuildID = state->Value("buildid"),
        .Updated = core::ParseInt64(state->Value("LastUpdated")).value_or(0),
    };
  }
  return core::Failf("Valheim (app {}) is not installed in any Steam library", appID);
}

}  // namespace tavrin::steam
