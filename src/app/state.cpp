// The state snapshot the page reads at start, and the small lookups it is made of.

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/path.hpp"
#include "core/sha256.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {

// An empty character list goes out as null, not as []. Settings is already JSON when it arrives:
// GetState builds it.
core::OrderedJson ToJson(const State& s) {
  return {
      {"version", s.Version},
      {"profile", s.Profile},
      {"cache_mb", s.CacheMB},
      {"password_set", s.PasswordSet},
      {"password", s.Password},
      {"settings", s.Settings},
      {"site", s.Site},
      {"host", s.Host},
      {"port", s.Port},
      {"update", s.Update},
      {"characters", s.Characters.empty() ? core::OrderedJson(nullptr) : core::OrderedJson(s.Characters)},
      {"map_url", s.MapURL},
      {"map_url_en", s.MapURLEn},
      {"chat_url", s.ChatURL},
      {"voice", {{"kind", "pilot"}, {"pkg", "MARDU-ValheimVoiceChat"}}},
      {"verify_on_boot", s.VerifyOnBoot},
      {"first_run", s.FirstRun},
      {"previous_build", s.PreviousBuild},
      {"can_rollback", s.CanRollback},
      {"packaged", s.Packaged},
      {"os", s.OS},
  };
}

// 1048576 is 1024 * 1024, so 3145728 bytes give 3.0.
double dirSizeMB(const fs::path& folder) { return static_cast<double>(core::FolderBytes(folder)) / 1048576.0; }

// Walking the profile is the slow part, so the byte count is kept in a file beside the SHA-256 of
// the install state file. While that hash is the same, the kept count is returned; once the state
// file changes, the folder is measured again and the record replaced.
double App::profileMB() {
  const fs::path kept = root / "profile-size.json";
  auto record = core::ReadFile(profile / core::PathFromUtf8(install::kStateFile));
  // An unreadable state file gives an empty key, which never matches and is never stored: the
  // folder is then measured on each call.
  const std::string key = record ? core::Sha256Hex(*record) : "";
  if (auto text = core::ReadFile(kept)) {
    auto doc = core::ParseJson(*text);
    std::string was;
    std::int64_t bytes = -1;
    if (doc && doc->is_object() && core::Get(*doc, "state", was) && core::Get(*doc, "bytes", bytes) && !key.empty() &&
        was == key && bytes >= 0)
      return static_cast<double>(bytes) / 1048576.0;
  }
  const std::int64_t bytes = core::FolderBytes(profile);
  if (!key.empty()) (void)core::WriteFileAtomic(kept, core::Dump(core::OrderedJson{{"state", key}, {"bytes", bytes}}));
  return static_cast<double>(bytes) / 1048576.0;
}

// Only a state file known to be absent means a first run. Other failures, such as denied access,
// give a different file type and so answer false; that is why ec itself is not looked at.
bool App::firstRun() const {
  std::error_code ec;
  auto st = fs::status(profile / core::PathFromUtf8(install::kStateFile), ec);
  return st.type() == fs::file_type::not_found;
}

// For an executable "app.exe" this looks for "app.exe.old" beside it. An error while looking
// counts as no file.
bool App::canRollback() const {
  std::error_code ec;
  return !cfg.Packaged && !exePath.empty() && fs::exists(core::PathFromUtf8(exePath + ".old"), ec);
}

// Empty also when a rollback is possible but the record is unreadable or names no version, so
// canRollback has to be asked separately.
std::string App::previousBuild() const {
  if (!canRollback()) return "";
  auto doc = previousRecord();
  std::string version;
  if (!doc || !core::Get(*doc, "version", version)) return "";
  return version;
}

// A missing record, or one without the member, counts as a build that does not check.
bool App::previousChecksSignatures() const {
  auto doc = previousRecord();
  bool checks = false;
  return doc && core::Get(*doc, "checks_signatures", checks) && checks;
}

std::optional<core::Json> App::previousRecord() const {
  auto text = core::ReadFile(root / "launcher-old.json");
  if (!text) return std::nullopt;
  auto doc = core::ParseJson(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

State App::GetState() const {
  // Held until the return, through the disk reads as well, so that settings, manifest and update
  // come from one moment. Until a manifest is there, the default host and port stand in.
  std::lock_guard lock(mu);
  State s{
      .Version = cfg.Version,
      .Profile = platform::DisplayPath(profile),
      .CacheMB = dirSizeMB(cache),
      .PasswordSet = !settings.Password.empty(),
      .Password = settings.Password,
      .Site = cfg.SiteURL,
      .Host = manifest ? manifest->Server.Host : kDefaultHost,
      .Port = manifest ? manifest->Server.Port : kDefaultPort,
      .Update = update,
      .Characters = charactersOf(game.get()),
      .MapURL = cfg.SiteURL + "map/",
      .MapURLEn = cfg.SiteURL + "map-en/",
      .ChatURL = cfg.SiteURL + "chat/v1/",
      .VerifyOnBoot = verifyOnBoot,
      .FirstRun = firstRun(),
      .PreviousBuild = previousBuild(),
      .CanRollback = canRollback(),
      .Packaged = cfg.Packaged,
      .OS = platform::OsName(),
  };
  core::OrderedJson optional = core::OrderedJson::object();
  // Packages switched off are left out, so the page sees them just like packages never chosen.
  for (const auto& [name, on] : settings.Optional)  // a sorted map
    if (on) optional[name] = true;
  // The page gets the update choice inverted: ManualUpdate false becomes "autoupdate" true.
  s.Settings = {
      {"autoplay", settings.Autoplay},   {"autostart", settings.Autostart}, {"autoupdate", !settings.ManualUpdate},
      {"character", settings.Character}, {"close", settings.Close},         {"lang", settings.Lang},
      {"optional", optional},
  };
  return s;
}

}  // namespace tavrin::app
