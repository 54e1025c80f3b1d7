#pragma once
// The player's settings and their file "settings.json". The server password is kept protected for the
// current user in the file and plain in memory.

#include <map>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace tavrin::app {

struct Settings {
  std::string Lang = "ru";
  bool Autoplay = false;
  bool Close = false;
  std::string Password;
  std::string Character;
  bool Autostart = false;
  bool ManualUpdate = false;
  std::string SkippedBuild;
  std::map<std::string, bool> Optional;  // optional packages switched on; only true entries count
  // On Linux, the game's build when the detection is wrong: "native" or "proton"; empty: detected.
  std::string GameBuild;

  bool operator==(const Settings&) const = default;
};

// Marks a protected password in the file; a value without it is a plain password from an older file.
inline constexpr std::string_view kProtectedPrefix = "protected:";

struct LoadedSettings {
  Settings settings;
  bool plainPassword = false;  // the file held the password in plain text: rewrite it protected
};

// Decodes a settings file over the defaults: members of the right type are taken, others are ignored.
// A protected password that cannot be read back counts as no password.
LoadedSettings DecodeSettings(const core::Json& doc);

// The settings as the file's JSON object, keys in a fixed order, with `password` as the password's text.
core::OrderedJson SettingsDocument(const Settings& settings, const std::string& password);

// The file's text: one-space indentation, keys in a fixed order, the password protected.
core::Result<std::string> EncodeSettings(const Settings& settings);

}  // namespace tavrin::app
