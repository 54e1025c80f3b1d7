#pragma once
// Doorstop, the loader's entry point into the game, names its switches differently in its major versions:
// packs that ship Doorstop 3 (older BepInEx) and Doorstop 4 (BepInEx 5.4.22 and later) are both in use.
// The profile's ".doorstop_version" tells which one the loader pack brought.

#include <filesystem>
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
// The major version of "<profile>/.doorstop_version" ("4.0.0", "3.4.0.0"); 4 when the file is missing
// or names none.
int DoorstopMajor(const std::filesystem::path& profile);

}  // namespace tavrin::install
