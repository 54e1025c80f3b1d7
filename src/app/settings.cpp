/*
 * Carries the settings between their JSON file and the Settings struct. Decoding starts from a
 * default-built struct and overwrites it member by member; encoding seals the password first, then
 * passes the sealed text to SettingsDocument for the layout. The prefix on the stored password
 * tells the decoder which way to read it.
 */
#include "app/settings.hpp"

#include "core/base64.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {

namespace {

// Takes the member when it has the field's type; anything else leaves the field as it was.
template <class T>
void take(const core::Json& doc, std::string_view key, T& field) {
  // Get writes to a copy, so the field changes only once Get has reported success.
  T value = field;
  if (core::Get(doc, key, value)) field = std::move(value);
}

// The caller must have seen the prefix: on a shorter text substr would throw std::out_of_range.
std::string unprotect(std::string_view stored) {
  auto sealed = core::Base64Decode(stored.substr(kProtectedPrefix.size()));
  if (!sealed) return "";
  auto plain = platform::Unprotect(*sealed);
  return plain ? *plain : "";
}

}  // namespace

LoadedSettings DecodeSettings(const core::Json& doc) {
  LoadedSettings out;
  Settings& s = out.settings;
  take(doc, "lang", s.Lang);
  take(doc, "autoplay", s.Autoplay);
  take(doc, "close", s.Close);
  std::string password;
  take(doc, "password", password);
  // "protected:QUJD" goes to unprotect; "abc" is taken as it stands and reported through
  // plainPassword.
  if (password.starts_with(kProtectedPrefix)) {
    s.Password = unprotect(password);
  } else if (!password.empty()) {
    s.Password = password;
    out.plainPassword = true;
  }
  take(doc, "character", s.Character);
  take(doc, "autostart", s.Autostart);
  take(doc, "manual_update", s.ManualUpdate);
  take(doc, "skipped_build", s.SkippedBuild);
  take(doc, "game_build", s.GameBuild);
  const core::Json& optional = core::Member(doc, "optional");
  if (optional.is_object()) {
    for (const auto& [name, on] : optional.items())
      if (on.is_boolean()) s.Optional[name] = on.get<bool>();
  }
  return out;
}

// The password comes as its own argument because s.Password is the plain one; it is not read here.
core::OrderedJson SettingsDocument(const Settings& s, const std::string& password) {
  core::OrderedJson optional = core::OrderedJson::object();
  for (const auto& [name, on] : s.Optional) optional[name] = on;  // std::map keeps the names sorted
  return {
      {"lang", s.Lang},
      {"autoplay", s.Autoplay},
      {"close", s.Close},
      {"password", password},
      {"character", s.Character},
      {"autostart", s.Autostart},
      {"manual_update", s.ManualUpdate},
      {"skipped_build", s.SkippedBuild},
      {"optional", optional},
      {"game_build", s.GameBuild},
  };
}

core::Result<std::string> EncodeSettings(const Settings& s) {
  std::string password;
  if (!s.Password.empty()) {
    auto sealed = platform::Protect(s.Password);
    // Failing here leaves the caller without any text, rather than with one whose password is
    // plain or missing.
    if (!sealed) return core::Fail(sealed.error().Wrap("protect the password"));
    password = std::string(kProtectedPrefix) + core::Base64Encode(*sealed);
  }
  return core::Dump(SettingsDocument(s, password), 1);
}

}  // namespace tavrin::app
