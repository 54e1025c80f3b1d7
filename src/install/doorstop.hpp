#pragma once
// Doorstop, the loader's entry point into the game, names its switches differently in its major versions:
// packs that ship Doorstop 3 (BepInEx 5.4.22 and earlier) and Doorstop 4 (BepInEx 5.4.23 and later) are
// both in use. Only Doorstop 4 brings ".doorstop_version", so the version is read from what the loader
// pack holds: its configuration file's section, its Linux library's place and name, then that file.

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::install {

struct Doorstop {
  int major = 4;
  std::string enableArg;       // the command-line switch that turns it on or off ("true"/"false" follows)
  std::string section;         // the configuration file's section of the values below
  std::string enabledKey;      // its on/off value
  std::string targetKey;       // the assembly it loads
  std::string enabledVar;      // the environment variable that turns it on (native Linux game) ...
  std::string enabledValue;    // ... set to this
  std::string targetVar;       // the environment variable naming the assembly it loads
};

// The names of Doorstop 3 for a major version of 3 or less, else those of Doorstop 4.
Doorstop DoorstopNames(int major);

// The major version of the profile's Doorstop, from the first of these that tells: the section of
// "<profile>/doorstop_config.ini" ("[UnityDoorstop]" is 3, "[General]" is 4); the Linux library the pack
// has ("doorstop_libs/libdoorstop_x64.so" is 3, "libdoorstop.so" or "libdoorstopx64.so" at its root is
// 4); the major version in ".doorstop_version" ("4.0.0", "3.4.0.0"). 4 when none tells.
int DoorstopMajor(const std::filesystem::path& profile);

// The Linux library of Doorstop that the profile holds, relative to it: the usual place of that major
// version first, then the other version's places; nothing when the pack brought none.
std::optional<std::filesystem::path> DoorstopLibrary(const std::filesystem::path& profile, int major);

}  // namespace tavrin::install
