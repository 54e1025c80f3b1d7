// Steam for Linux keeps its registry in ~/.steam/registry.vdf: the key's values beside a few of its own.

#include <fstream>

#include "core/path.hpp"
#include "support/steam_sandbox.hpp"

namespace tavrin::testing {

namespace {

// Puts a value in quotes and escapes quotes and backslashes, so C:\Games becomes "C:\\Games" and
// cannot end the string early.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Both paths are ignored: on this system the list of values is empty.
std::vector<std::pair<std::string, std::string>> SteamRegistry::Installed(const std::filesystem::path&,
                                                                          const std::filesystem::path&) {
  return {};
}

steam::GameBuild DefaultBuild() { return steam::GameBuild::Native; }
steam::GameBuild ProxyBuild() { return steam::GameBuild::Proton; }

// A file that is already absent is no error; remove then just returns false.
void SteamRegistry::Remove() const { std::filesystem::remove(home_ / ".steam" / "registry.vdf"); }

// Replaces the whole file on each call, so values from an earlier call that are not passed again
// are gone. The given values join the two fixed ones inside the nested HKCU, Software, Valve,
// Steam blocks.
void SteamRegistry::Write(const std::vector<std::pair<std::string, std::string>>& values) const {
  std::string steam = "\t\t\t\t\t\"language\"\t\t\"english\"\n\t\t\t\t\t\"RunningAppID\"\t\t\"0\"\n";
  // Pairs are written in the given order, and a repeated name is written twice, not merged.
  for (const auto& [name, value] : values) steam += "\t\t\t\t\t" + quoted(name) + "\t\t" + quoted(value) + "\n";
  const std::filesystem::path file = home_ / ".steam" / "registry.vdf";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n\t\t\t\t\"Steam\"\n\t\t\t\t{\n" << steam
      << "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

}  // namespace tavrin::testing
