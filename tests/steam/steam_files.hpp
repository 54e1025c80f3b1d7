/*
 * Builds Steam's text files in memory and lays out an installed game inside a Sandbox. A test
 * writes the result of libraryFoldersVdf under the Steam folder's steamapps itself, then calls
 * installGame for the library that is to hold the game. The text builders touch no disk, and no
 * state is kept between calls. Library paths are absolute and must lie below the sandbox's root,
 * since files are written by their path relative to it.
 */
#pragma once
// Steam's own files as Steam writes them, for the tests of locating Steam and the game.

#include <filesystem>
#include <string>
#include <vector>

#include "core/path.hpp"
#include "support/sandbox.hpp"

namespace tavrin::steam {

namespace fs = std::filesystem;
using testing::Sandbox;

inline std::string u8(const fs::path& path) { return core::Utf8FromPath(path); }

// A VDF quoted string.
inline std::string vdfQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Quotes and backslashes get a backslash in front, so C:\Steam is written as C:\\Steam and a
    // quote in a name does not end the string.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// libraryfolders.vdf in its current format: one object per library with "path" and an "apps" block.
inline std::string libraryFoldersVdf(const std::vector<fs::path>& libraries) {
  std::string out = "\"libraryfolders\"\n{\n";
  int index = 0;
  for (const auto& library : libraries) {
    out += "\t\"" + std::to_string(index) + "\"\n\t{\n";
    out += "\t\t\"path\"\t\t" + vdfQuote(u8(library)) + "\n";
    out += "\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"" + std::to_string(8046272745591417136 - index) + "\"\n";
    out += "\t\t\"totalsize\"\t\t\"" + std::to_string(index == 0 ? 0 : 512110190592) + "\"\n";
    out += "\t\t\"update_clean_bytes_tally\"\t\t\"0\"\n\t\t\"time_last_update_verified\"\t\t\"1718000000\"\n";
    out += "\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"390250296\"\n";
    // The first entry stands for Steam's own folder and does not list the game, even when a test
    // installs it there.
    if (index > 0) out += "\t\t\t\"892970\"\t\t\"1385302400\"\n";
    out += "\t\t}\n\t}\n";
    ++index;
  }
  return out + "}\n";
}

inline std::string appManifestAcf(const std::string& installDir, const std::string& buildID,
                                  const std::string& lastUpdated) {
  // installdir is a folder name below steamapps/common, not a path, and has to match the folder
  // that installGame creates.
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"892970\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"Valheim\"\n"
         "\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t" + vdfQuote(installDir) + "\n"
         "\t\"LastUpdated\"\t\t" + vdfQuote(lastUpdated) + "\n\t\"SizeOnDisk\"\t\t\"1385302400\"\n"
         "\t\"StagingSize\"\t\t\"0\"\n\t\"buildid\"\t\t" + vdfQuote(buildID) + "\n"
         "\t\"LastOwner\"\t\t\"76561198000000002\"\n\t\"UpdateResult\"\t\t\"0\"\n\t\"BytesToDownload\"\t\t\"0\"\n"
         "\t\"AutoUpdateBehavior\"\t\t\"0\"\n\t\"AllowOtherDownloadsWhileRunning\"\t\t\"0\"\n"
         "\t\"ScheduledAutoUpdate\"\t\t\"0\"\n\t\"InstalledDepots\"\n\t{\n\t\t\"892971\"\n\t\t{\n"
         "\t\t\t\"manifest\"\t\t\"4547617335931588880\"\n\t\t\t\"size\"\t\t\"1385302400\"\n\t\t}\n\t}\n"
         "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n"
         "\t\"MountedConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n}\n";
}

// Installs the game into a library: its app manifest and, unless half-deleted, its folder with
// "valheim.exe".
inline void installGame(const Sandbox& box, const fs::path& library, const std::string& buildID = "14637475",
                        const std::string& lastUpdated = "1718000000", bool withExe = true) {
  auto rel = fs::relative(library, box.Root());
  box.Write(rel / "steamapps" / "appmanifest_892970.acf", appManifestAcf("Valheim", buildID, lastUpdated));
  // Made apart from the program file, so the folder exists even when withExe is false.
  fs::create_directories(library / "steamapps" / "common" / "Valheim");
  if (withExe) box.Write(rel / "steamapps" / "common" / "Valheim" / "valheim.exe", "MZ");
}

}  // namespace tavrin::steam
