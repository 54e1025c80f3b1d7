/*
 * Builds the files of a Steam installation with Valheim below a home folder and changes them as
 * Steam and its player would. The constructor writes the registry values, library list, app
 * manifest and programs, but no account files: loginusers.vdf and localconfig.vdf appear with the
 * first SetLaunchOptions. SetLaunchOptionsInSteam puts options in a separate file for the running
 * Steam, and ExitSteam moves them from there into the config through SetLaunchOptions. Later calls
 * read the public fields afresh, so a changed steamID leads LocalConfig to another account's
 * folder.
 */
#include "support/steam_sandbox.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/path.hpp"

namespace tavrin::testing {

namespace fs = std::filesystem;

namespace {

// Replaces the whole file and makes its folders as needed. Binary mode keeps "\n" a single byte on
// Windows too.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// VDF strings escape quotes and backslashes, which matters most for Windows paths: C:\Steam
// becomes "C:\\Steam", with the outer quotes included.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
std::string quoted(const fs::path& path) { return quoted(core::Utf8FromPath(path)); }

// An existing target is overwritten, and the mode is set explicitly so that the copy can be
// started whatever mode `from` has.
void copyProgram(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms(0755));
}

}  // namespace

std::string LoginUsersVdf(const std::vector<SteamUser>& users) {
  std::string out = "\"users\"\n{\n";
  for (const auto& user : users) {
    // The account name ends in what follows the ID's first 14 characters: 76561198000000002 has
    // 17, which gives "login002". The min keeps substr from throwing on a shorter ID, which gives
    // plain "login".
    out += "\t\"" + user.id + "\"\n\t{\n\t\t\"AccountName\"\t\t\"login" + user.id.substr(std::min<std::size_t>(14, user.id.size())) +
           "\"\n\t\t\"PersonaName\"\t\t\"Viking\"\n\t\t\"RememberPassword\"\t\t\"1\"\n"
           "\t\t\"WantsOfflineMode\"\t\t\"0\"\n\t\t\"SkipOfflineModeWarning\"\t\t\"0\"\n\t\t\"AllowAutoLogin\"\t\t\"1\"\n";
    if (!user.mostRecent.empty()) out += "\t\t\"MostRecent\"\t\t\"" + user.mostRecent + "\"\n";
    out += "\t\t\"Timestamp\"\t\t\"1718000000\"\n\t}\n";
  }
  return out + "}\n";
}

std::string LocalConfigVdf(const std::string& launchOptions) {
  std::string app = "\t\t\t\t\t\t\"LastPlayed\"\t\t\"1718000000\"\n\t\t\t\t\t\t\"Playtime\"\t\t\"4242\"\n";
  // With no options the line is left out altogether, not written with an empty value.
  if (!launchOptions.empty()) app += "\t\t\t\t\t\t\"LaunchOptions\"\t\t" + quoted(launchOptions) + "\n";
  // App 1966720 comes before the game and has LaunchOptions of its own, so a reader that takes the
  // first such line instead of the one under 892970 gets the wrong options.
  return "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
         "\t\t\t\t\"apps\"\n\t\t\t\t{\n"
         "\t\t\t\t\t\"1966720\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"gamemoderun %command%\"\n\t\t\t\t\t}\n"
         "\t\t\t\t\t\"892970\"\n\t\t\t\t\t{\n" + app + "\t\t\t\t\t}\n"
         "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

// Only two texts exist per library: majors up to 3 give "3" and all higher ones "4", so 2 and 3
// yield equal bytes, as do 4 and 5.
std::string DoorstopLibraryBytes(int major) { return "stand-in libdoorstop " + std::to_string(major <= 3 ? 3 : 4); }
std::string ProxyLibraryBytes(int major) { return "stand-in winhttp " + std::to_string(major <= 3 ? 3 : 4); }

fs::path RunningLaunchOptionsFile(const fs::path& steamDir) { return steamDir / "stub-memory" / "launch-options"; }

// Members are initialized in the order the struct declares them, not the order written here:
// steamExe needs steamDir, and gameDir needs library, so those must stay declared first.
// `packaging` and `build` inside the initializers are the parameters, so the late place of those
// members does no harm.
SteamSandbox::SteamSandbox(const fs::path& home, const fs::path& stub, steam::GameBuild build, steam::SteamPackaging packaging)
    : steamDir(packaging == steam::SteamPackaging::Flatpak ? home / ".var/app/com.valvesoftware.Steam/.local/share/Steam"
                                                           : home / ".local" / "share" / "Steam"),
      steamExe(stub.extension() == ".exe" ? steamDir / "steam.exe"
               : packaging == steam::SteamPackaging::Flatpak ? home / "bin" / "flatpak"
                                                             : home / "bin" / "steam"),
      binDir(home / "bin"),
      library(home / "Games" / "SteamLibrary"),
      gameDir(library / "steamapps" / "common" / "Valheim"),
      build(build),
      registry(home),
      packaging(packaging) {
  // On Windows this throws outside Wine, and as the first step it does so before any file is
  // written.
  registry.Write(SteamRegistry::Installed(steamDir, steamExe));
  copyProgram(stub, steamExe);
  if (stub.extension() != ".exe") copyProgram(stub, steamDir / "steam.sh");
  // Library 0 is Steam's own folder and lists no apps; the game is listed under library 1 only, so
  // it is found only by following the second path.
  write(steamDir / "steamapps" / "libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t" + quoted(steamDir) + "\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t" +
            quoted(library) + "\n\t\t\"apps\"\n\t\t{\n\t\t\t\"892970\"\t\t\"1385302400\"\n\t\t}\n\t}\n}\n");
  // Proton counts as a Windows build here: it runs the same valheim.exe and gets the same depot,
  // 892972.
  const bool windowsBuild = build != steam::GameBuild::Native;
  const std::string depot = windowsBuild ? "892972" : "892971";
  write(library / "steamapps" / "appmanifest_892970.acf",
        "\"AppState\"\n{\n\t\"appid\"\t\t\"892970\"\n\t\"name\"\t\t\"Valheim\"\n\t\"installdir\"\t\t\"Valheim\"\n"
        "\t\"LastUpdated\"\t\t\"" + std::to_string(lastUpdated) + "\"\n\t\"buildid\"\t\t\"" + buildID + "\"\n"
        "\t\"InstalledDepots\"\n\t{\n\t\t\"" + depot + "\"\n\t\t{\n\t\t\t\"manifest\"\t\t\"4547617335931588880\"\n"
        "\t\t\t\"size\"\t\t\"1385302400\"\n\t\t}\n\t}\n}\n");
  // The Windows build needs neither a compatibility tool mapping nor the Linux launch programs, so
  // its layout ends here.
  if (build == steam::GameBuild::Windows) {
    write(gameDir / "valheim.exe", "MZ");
    return;
  }
  // Steam's launch chain on Linux: the reaper and the launch wrapper from Steam's folder, the runtime's
  // entry point for a native game or Proton for the Windows build, then the game.
  write(steamDir / "config" / "config.vdf",
        "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
        "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n" +
            std::string(windowsBuild ? "\t\t\t\t\t\"892970\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"name\"\t\t\"proton_9\"\n"
                                       "\t\t\t\t\t\t\"config\"\t\t\"\"\n\t\t\t\t\t\t\"priority\"\t\t\"250\"\n\t\t\t\t\t}\n"
                                     : "") +
            "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
  copyProgram(stub, steamDir / "ubuntu12_32" / "reaper");
  copyProgram(stub, steamDir / "ubuntu12_32" / "steam-launch-wrapper");
  if (windowsBuild) {
    copyProgram(stub, library / "steamapps" / "common" / "Proton 9.0 (Beta)" / "proton");
    write(gameDir / "valheim.exe", "MZ");
  } else {
    copyProgram(stub, library / "steamapps" / "common" / "SteamLinuxRuntime_sniper" / "_v2-entry-point");
    copyProgram(stub, gameDir / "valheim.x86_64");
  }
}

// The userdata folder is named by the account ID derived from steamID. The result is dereferenced
// unchecked, so steamID must be one that steam::AccountID accepts.
fs::path SteamSandbox::LocalConfig() const {
  return steamDir / "userdata" / std::to_string(*steam::AccountID(steamID)) / "config" / "localconfig.vdf";
}

void SteamSandbox::SetLaunchOptions(const std::string& options) const {
  // An older account with "MostRecent" 0 comes first, so code that picks the first user instead of
  // the most recent one ends up at the wrong config.
  write(steamDir / "config" / "loginusers.vdf", LoginUsersVdf({{"76561198000000001", "0"}, {steamID, "1"}}));
  write(LocalConfig(), LocalConfigVdf(options));
}

void SteamSandbox::SetLaunchOptionsInSteam(const std::string& options) const {
  write(RunningLaunchOptionsFile(steamDir), options);
}

void SteamSandbox::ExitSteam() const {
  const fs::path memory = RunningLaunchOptionsFile(steamDir);
  std::ifstream in(memory, std::ios::binary);
  // Without this file no options were set while Steam ran, and localconfig.vdf keeps what it held.
  // An empty file is different: it clears the options.
  if (!in) return;
  const std::string options((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Windows does not remove a file that is still open, so the stream is closed ahead of the remove
  // below.
  in.close();
  SetLaunchOptions(options);
  fs::remove(memory);
}

fs::path SteamSandbox::GameData(steam::GameBuild of) const {
  // The home folder is not kept as a field; binDir is always laid out directly below it.
  const fs::path home = binDir.parent_path();
  switch (of) {
    case steam::GameBuild::Windows: return home / "AppData" / "LocalLow" / "IronGate" / "Valheim";
    case steam::GameBuild::Native: {
      // The Flatpak gives the game a config folder in its app folder.
      const char* config = std::getenv("XDG_CONFIG_HOME");
      // The Flatpak's own folder wins over the environment, and an empty XDG_CONFIG_HOME counts as
      // unset.
      const fs::path dir = packaging == steam::SteamPackaging::Flatpak ? home / ".var/app/com.valvesoftware.Steam/config"
                           : config && *config                         ? fs::path(config)
                                                                       : home / ".config";
      return dir / "unity3d" / "IronGate" / "Valheim";
    }
    // Proton's data lies in the prefix inside the library, not below the home folder.
    case steam::GameBuild::Proton: break;
  }
  return library / "steamapps" / "compatdata" / "892970" / "pfx" / "drive_c" / "users" / "steamuser" / "AppData" / "LocalLow" /
         "IronGate" / "Valheim";
}

}  // namespace tavrin::testing
