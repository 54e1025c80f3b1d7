/*
 * Finds the game in Steam's libraries and reads what Steam's own VDF files tell about it. Locate
 * gets the client from the system's findClient, lets FindGame search from that folder, and adds
 * how Steam is started. FindGame takes the first library with a usable manifest and a game
 * executable, and has the system's buildOf name the build. LaunchOptions goes from SteamID to
 * AccountID to find the settings of the user who logged on. Nothing is cached, so each call reads
 * the files again.
 */
#include "steam/steam.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <vector>

#include "core/path.hpp"
#include "core/text.hpp"
#include "steam/client.hpp"

namespace tavrin::steam {

// Three steps up from the game's folder lead to the library: "/games/steamapps/common/X" gives
// "/games", and for app 7 the result is "/games/steamapps/compatdata/7/pfx". GameDir must not end
// in a separator, which would use up one of the steps.
std::filesystem::path PrefixDir(const Install& in, std::int64_t appID) {
  // <library>/steamapps/common/<installdir>
  const auto library = core::PathFromUtf8(in.GameDir).lexically_normal().parent_path().parent_path().parent_path();
  return library / "steamapps" / "compatdata" / std::to_string(appID) / "pfx";
}

namespace fs = std::filesystem;

namespace {

bool pathExists(const fs::path& path) {
  // The error code keeps an unreadable path from throwing; it counts as not there.
  std::error_code ec;
  return fs::exists(path, ec);
}

// A file read with the VDF reader; nothing when it cannot be opened.
std::optional<core::Result<vdf::Node>> readVdf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // A file that opens but does not parse gives a result holding an error, so callers test the
  // optional first and then the result inside it.
  return vdf::Parse(in);
}

}  // namespace

std::string_view BuildName(GameBuild build) {
  switch (build) {
    case GameBuild::Native: return "native";
    case GameBuild::Proton: return "proton";
    case GameBuild::Windows: break;
  }
  return "windows";
}

std::optional<GameBuild> BuildNamed(std::string_view name) {
  // Comparing through BuildName keeps the names in one place, but a new build has to be added to
  // this list to be found. The match is exact, including case.
  for (GameBuild b : {GameBuild::Windows, GameBuild::Native, GameBuild::Proton})
    if (BuildName(b) == name) return b;
  return std::nullopt;
}

core::Result<Install> Locate(std::int64_t appID) {
  auto client = findClient();
  if (!client) return core::Fail(client.error());
  auto found = FindGame(client->dir, appID);
  if (!found) return found;
  // FindGame knows only the folder, so what concerns starting Steam is filled in here.
  found->SteamExe = client->exe;
  found->SteamArgs = client->args;
  found->Packaging = client->packaging;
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
  // Entries whose path comes back empty are left out.
  for (const auto& [key, library] : folders->Children) {
    if (std::string path = library->Value("path"); !path.empty()) libraries.push_back(std::move(path));
  }

  const fs::path manifestName = core::PathFromUtf8(fmt::format("appmanifest_{}.acf", appID));
  for (const std::string& library : libraries) {
    const fs::path steamapps = core::PathFromUtf8(library) / "steamapps";
    auto manifest = readVdf(steamapps / manifestName);
    // A library without the manifest, or with a damaged one, is skipped rather than reported, so
    // it cannot hide the game in a later library.
    if (!manifest || !*manifest) continue;
    const vdf::Node* state = (*manifest)->Child("AppState");
    if (!state) continue;
    const std::string installDir = state->Value("installdir");
    if (installDir.empty()) continue;
    const fs::path gameDir = steamapps / "common" / core::PathFromUtf8(installDir);
    const auto& exes = gameExecutables();
    // A manifest alone is not enough: the folder must hold at least one of the game's executables,
    // or the search goes on.
    if (std::none_of(exes.begin(), exes.end(), [&](const std::string& exe) { return pathExists(gameDir / exe); })) continue;
    return Install{
        .SteamDir = steamDir,
        .GameDir = core::Utf8FromPath(gameDir),
        .BuildID = state->Value("buildid"),
        .Updated = core::ParseInt64(state->Value("LastUpdated")).value_or(0),
        .Build = buildOf(gameDir, *state, steamDir, appID),
    };
  }
  return core::Failf("Valheim (app {}) is not installed in any Steam library", appID);
}

GameBuild DetectBuild(bool nativeExe, bool windowsExe, const vdf::Node* appState, const vdf::Node* steamConfig,
                      std::int64_t appID) {
  // A single executable settles it, and the Windows one alone means Proton. With both or neither,
  // the evidence below is tried in order: installed depots, the user's platform override, the
  // compatibility tool.
  if (nativeExe != windowsExe) return nativeExe ? GameBuild::Native : GameBuild::Proton;
  if (appState) {
    // Steam installs the depots of the build it runs: with any depot known, the Windows one decides.
    if (const vdf::Node* depots = appState->Child("InstalledDepots"); depots && !depots->Children.empty())
      return depots->Children.contains(std::to_string(kWindowsDepot)) ? GameBuild::Proton : GameBuild::Native;
    if (const vdf::Node* user = appState->Child("UserConfig"); user && vdf::Lower(user->Value("platform_override_source")) == "windows")
      return GameBuild::Proton;
  }
  if (steamConfig) {
    const vdf::Node* tool =
        steamConfig->Child("InstallConfigStore", "Software", "Valve", "Steam", "CompatToolMapping", std::to_string(appID));
    // The Steam Linux Runtime is a compatibility tool for native games too.
    const std::string name = tool ? vdf::Lower(tool->Value("name")) : "";
    // The name is in lower case by now, so "SteamLinuxRuntime_sniper" is recognised and falls
    // through to native, while a name such as "proton_9" means Proton.
    if (!name.empty() && !name.starts_with("steamlinuxruntime")) return GameBuild::Proton;
  }
  return GameBuild::Native;
}

// An empty string means that the account is unknown, be it for a missing file, a damaged one or an
// undecided choice.
std::string SteamID(const fs::path& steamDir) {
  auto root = readVdf(steamDir / "config" / "loginusers.vdf");
  if (!root || !*root) return "";
  const vdf::Node* users = (*root)->Child("users");
  if (!users) return "";
  for (const auto& [id, user] : users->Children) {
    if (user->Value("MostRecent") == "1") return id;
  }
  // With no user marked as most recent, a single one is still unambiguous; among several none is
  // guessed.
  if (users->Children.size() == 1) return users->Children.begin()->first;
  return "";
}

std::optional<std::uint32_t> AccountID(const std::string& steamID) {
  std::uint64_t id = 0;
  const char* end = steamID.data() + steamID.size();
  auto parsed = std::from_chars(steamID.data(), end, id);
  // The whole string has to be a number: "123x" stops before the end, and a minus sign or a value
  // beyond 64 bits is a parse error.
  if (steamID.empty() || parsed.ec != std::errc() || parsed.ptr != end || id < kFirstSteamID) return std::nullopt;
  // The low 32 bits are the account number, so an id ending in hexadecimal 00000005 gives 5.
  return static_cast<std::uint32_t>(id & 0xFFFFFFFFu);
}

core::Result<std::string> LaunchOptions(const std::string& steamDir, std::int64_t appID) {
  const fs::path steam = core::PathFromUtf8(steamDir);
  const std::string id = SteamID(steam);
  // An empty id gives no account either, so the one check below covers both steps.
  const auto account = AccountID(id);
  if (!account) return core::Failf("no Steam account has logged on in {}", core::Utf8FromPath(steam / "config" / "loginusers.vdf"));
  const fs::path file = steam / "userdata" / std::to_string(*account) / "config" / "localconfig.vdf";
  auto root = readVdf(file);
  if (!root) return core::Failf("{} cannot be read", core::Utf8FromPath(file));
  if (!*root) return core::Fail((*root).error().Wrap(core::Utf8FromPath(file)));
  const vdf::Node* app =
      (*root)->Child("UserLocalConfigStore", "Software", "Valve", "Steam", "apps", std::to_string(appID));
  // An app without an entry is no failure: it has no launch options, which gives an empty string.
  return app ? app->Value("LaunchOptions") : std::string();
}

}  // namespace tavrin::steam
