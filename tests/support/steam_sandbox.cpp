#include "support/steam_sandbox.hpp"

#include <fstream>

#include "core/path.hpp"

namespace tavrin::testing {

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string quoted(const fs::path& path) {
  std::string out = "\"";
  for (char c : core::Utf8FromPath(path)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

SteamSandbox::SteamSandbox(const fs::path& home, const fs::path& stub)
    : steamDir(home / ".local" / "share" / "Steam"),
      steamExe(steamDir / (stub.extension() == ".exe" ? "steam.exe" : "steam.sh")),
      library(home / "Games" / "SteamLibrary"),
      gameDir(library / "steamapps" / "common" / "Valheim"),
      registry(home) {
  registry.Write({{"SteamPath", core::Utf8FromPath(steamDir)}, {"SteamExe", core::Utf8FromPath(steamExe)}});
  fs::create_directories(steamDir);
  fs::copy_file(stub, steamExe, fs::copy_options::overwrite_existing);
  fs::permissions(steamExe, fs::perms(0755));
  write(steamDir / "steamapps" / "libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t" + quoted(steamDir) + "\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t" +
            quoted(library) + "\n\t\t\"apps\"\n\t\t{\n\t\t\t\"892970\"\t\t\"1385302400\"\n\t\t}\n\t}\n}\n");
  write(library / "steamapps" / "appmanifest_892970.acf",
        "\"AppState\"\n{\n\t\"appid\"\t\t\"892970\"\n\t\"name\"\t\t\"Valheim\"\n\t\"installdir\"\t\t\"Valheim\"\n"
        "\t\"LastUpdated\"\t\t\"" + std::to_string(lastUpdated) + "\"\n\t\"buildid\"\t\t\"" + buildID + "\"\n}\n");
  write(gameDir / "valheim.exe", "MZ");
}

}  // namespace tavrin::testing
