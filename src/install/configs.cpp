// The config set: unpacked over BepInEx/config, with the player's differing copies saved first into
// config-backup/<version>, and the newest backup put back on request. A mod's own config files get the
// same protection when an update replaces them or the mod goes.

#include <algorithm>
#include <deque>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/path.hpp"
#include "install/installer.hpp"
#include "install/paths.hpp"
#include "install/zip_archive.hpp"

namespace tavrin::install {

using core::Result;

namespace {

constexpr std::string_view kBackupFolder = "config-backup";
constexpr std::string_view kConfigPrefix = "BepInEx/config/";

// The length of the valid UTF-8 sequence at the start of s, or 0 when it is not one.
std::size_t utf8Length(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  return n;
}

// Names of the folders directly inside `dir` (links are not followed), in no particular order.
std::vector<std::pair<std::string, fs::file_type>> listFolder(const fs::path& dir, std::error_code& ec) {
  std::vector<std::pair<std::string, fs::file_type>> out;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    out.emplace_back(core::Utf8FromPath(it->path().filename()), it->symlink_status().type());
  return out;
}

// Whether the archive entry holds exactly these bytes; reading stops at the first difference.
Result<bool> entryEquals(ZipArchive& zip, std::int64_t index, const std::string& bytes) {
  std::size_t pos = 0;
  bool differs = false;
  auto read = zip.Read(index, [&](std::string_view chunk) -> Result<void> {
    if (pos + chunk.size() > bytes.size() || bytes.compare(pos, chunk.size(), chunk) != 0) {
      differs = true;
      return core::Fail(core::Error("differs"));  // no need to read further
    }
    pos += chunk.size();
    return {};
  });
  if (!read && !differs) return core::Fail(read.error());
  return !differs && pos == bytes.size();
}

// Stages a backup copy, creating its folders. The copies are put in place together, before anything
// they keep is replaced or removed.
Result<void> saveBackup(core::StagedFiles& backups, const fs::path& copy, std::string_view bytes) {
  if (auto made = core::MakeDirs(copy.parent_path()); !made) return made;
  return backups.StageWhole(copy, bytes, fs::perms(0644));
}

// The newest write time of the files in a backup folder (of the folder itself when it holds none).
fs::file_time_type writtenAt(const fs::path& dir) {
  std::error_code ec;
  auto newest = fs::last_write_time(dir, ec);
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    auto t = it->last_write_time(ignored);
    if (!ignored && t > newest) newest = t;
  }
  return newest;
}

}  // namespace

// What archives the installer unpacked put at each profile-relative path. A live file equal to what one
// of them shipped there holds no edit of the player's.
class Shipped {
 public:
  using Destination = std::function<std::string(std::string_view entry)>;
  // Indexes the archive's entries by where they land; gives the archive's open error.
  Result<void> Add(const fs::path& archive, const Destination& destination) {
    auto opened = ZipArchive::Open(archive);
    if (!opened) return core::Fail(opened.error());
    ZipArchive& zip = zips_.emplace_back(std::move(*opened));
    for (std::int64_t i = 0; i < zip.Count(); ++i) {
      std::string dest = destination(zip.Name(i));
      if (!dest.empty()) at_.emplace(std::move(dest), std::make_pair(&zip, i));
    }
    return {};
  }
  // Whether one of the archives shipped exactly these bytes to the path.
  Result<bool> Holds(const std::string& rel, const std::string& bytes) {
    auto [from, to] = at_.equal_range(rel);
    for (auto it = from; it != to; ++it) {
      auto same = entryEquals(*it->second.first, it->second.second, bytes);
      if (!same) return same;
      if (*same) return true;
    }
    return false;
  }

 private:
  std::deque<ZipArchive> zips_;  // stable addresses
  std::multimap<std::string, std::pair<ZipArchive*, std::int64_t>> at_;
};

std::string safeName(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
      out += keep ? static_cast<char>(c) : '_';
      text.remove_prefix(1);
      continue;
    }
    // One "_" per character; a byte that starts no valid character counts as one.
    out += '_';
    text.remove_prefix(std::max<std::size_t>(1, utf8Length(text)));
  }
  if (out.empty()) return "unknown";
  // "." and ".." would name the backup root or the profile itself.
  if (out == "." || out == "..") return std::string(out.size(), '_');
  return out;
}

Result<void> Installer::installConfigs(const fs::path& archive, const std::string& version, const State& installed) const {
  auto zip = ZipArchive::Open(archive);
  if (!zip) return core::Fail(zip.error());
  // What the loader and the mods shipped, from their archives in the cache; one the cache no longer has
  // ships nothing, and its files count as the player's.
  Shipped shipped;
  std::error_code ec;
  if (fs::path pack = Cache / core::PathFromUtf8(installed.Loader + ".zip"); !installed.Loader.empty() && fs::exists(pack, ec))
    (void)shipped.Add(pack, LoaderDestination);
  for (const auto& [name, ms] : installed.Mods) {
    if (std::none_of(ms.Files.begin(), ms.Files.end(), [](const std::string& f) { return f.starts_with(kConfigPrefix); }))
      continue;
    if (fs::path mod = Cache / core::PathFromUtf8(name + "-" + ms.Version + ".zip"); fs::exists(mod, ec))
      (void)shipped.Add(mod, [&name](std::string_view entry) { return Destination(name, entry); });
  }
  const fs::path backupDir = Profile / core::PathFromUtf8(kBackupFolder) / core::PathFromUtf8(safeName(version));
  core::StagedFiles staged, backups;
  int saved = 0;
  for (std::int64_t i = 0; i < zip->Count(); ++i) {
    std::string name = zip->Name(i);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.starts_with("./")) name.erase(0, 2);
    if (name.empty() || name.ends_with('/')) continue;
    const std::string rel = "BepInEx/config/" + name;
    // The name is checked before the backup step reads the live file or writes its copy: an entry of the
    // set stays inside the config folder, so neither path can leave the profile.
    auto inside = safeRelative(name);
    if (!inside) return core::Failf("unsafe path in archive: {}", rel);
    auto kept = backupConfig(backups, *zip, i, Profile / "BepInEx" / "config" / core::PathFromUtf8(*inside), backupDir,
                             *inside, shipped);
    if (!kept) return core::Fail(kept.error());
    if (auto r = extract(staged, *zip, i, rel); !r) return r;
    if (*kept) ++saved;
  }
  if (auto r = backups.Commit(); !r) return r;
  if (auto r = staged.Commit(); !r) return r;
  if (saved > 0)
    journal("configs_backup", "kept %d changed config file(s) in %s/%s",
            {std::to_string(saved), std::string(kBackupFolder), version});
  return {};
}

Result<bool> Installer::backupConfig(core::StagedFiles& backups, ZipArchive& zip, std::int64_t index, const fs::path& live,
                                     const fs::path& backupDir, const std::string& name, Shipped& shipped) const {
  auto current = core::ReadFile(live);
  if (!current) return false;
  auto same = entryEquals(zip, index, *current);
  if (!same) return core::Fail(same.error());
  if (*same) return false;
  // A shipped archive that cannot be read proves nothing: the live file is kept.
  if (auto unedited = shipped.Holds(std::string(kConfigPrefix) + name, *current); unedited && *unedited) return false;
  if (auto w = saveBackup(backups, backupDir / core::PathFromUtf8(name), *current); !w) return core::Fail(w.error());
  return true;
}

Result<int> Installer::backupModConfigs(const std::string& package, const ModState& installed, const fs::path& next,
                                        const std::string& setVersion) const {
  // A live file equal to what the installed version shipped (its archive, when the cache still has it)
  // holds no edit; one equal to what replaces it loses nothing.
  Shipped known;
  const auto destination = [&package](std::string_view entry) { return Destination(package, entry); };
  std::error_code ec;
  if (fs::path prev = Cache / core::PathFromUtf8(package + "-" + installed.Version + ".zip"); fs::exists(prev, ec))
    (void)known.Add(prev, destination);
  if (!next.empty())
    if (auto r = known.Add(next, destination); !r) return core::Fail(r.error());

  const fs::path backupDir = Profile / core::PathFromUtf8(kBackupFolder) / core::PathFromUtf8(safeName(setVersion));
  core::StagedFiles backups;
  int saved = 0;
  for (const auto& rel : installed.Files) {
    if (!rel.starts_with(kConfigPrefix)) continue;
    auto inside = safeRelative(rel.substr(kConfigPrefix.size()));
    if (!inside) continue;  // never read or copied; removing it refuses it too
    auto current = core::ReadFile(Profile / "BepInEx" / "config" / core::PathFromUtf8(*inside));
    if (!current) continue;
    if (auto same = known.Holds(rel, *current); same && *same) continue;
    if (auto w = saveBackup(backups, backupDir / core::PathFromUtf8(*inside), *current); !w) return core::Fail(w.error());
    ++saved;
  }
  if (auto r = backups.Commit(); !r) return core::Fail(r.error());
  if (saved > 0)
    journal("configs_backup", "kept %d changed config file(s) in %s/%s",
            {std::to_string(saved), std::string(kBackupFolder), setVersion.empty() ? safeName(setVersion) : setVersion});
  return saved;
}

std::vector<std::string> Installer::ConfigBackups() const {
  std::error_code ec;
  const fs::path root = Profile / core::PathFromUtf8(kBackupFolder);
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  for (auto& [name, type] : listFolder(root, ec))
    if (type == fs::file_type::directory) found.emplace_back(writtenAt(root / core::PathFromUtf8(name)), name);
  if (ec) return {};
  // Newest first; the greater name first among folders written at the same time.
  std::sort(found.begin(), found.end(), std::greater<>());
  std::vector<std::string> names;
  for (auto& [when, name] : found) names.push_back(std::move(name));
  return names;
}

Result<Restored> Installer::RestoreConfigs() const {
  auto backups = ConfigBackups();
  if (backups.empty()) return core::Failf("no saved config changes");
  Restored done{.From = backups.front()};
  const fs::path root = Profile / core::PathFromUtf8(kBackupFolder) / core::PathFromUtf8(done.From);
  const fs::path config = Profile / "BepInEx" / "config";

  // Depth first, each folder in lexical order.
  std::function<Result<void>(const fs::path&)> walk = [&](const fs::path& rel) -> Result<void> {
    std::error_code ec;
    auto entries = listFolder(root / rel, ec);
    if (ec) return core::Fail(core::SystemError("read", core::Utf8FromPath(root / rel), ec));
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, type] : entries) {
      fs::path path = rel / core::PathFromUtf8(name);
      if (type == fs::file_type::directory) {
        if (auto r = walk(path); !r) return r;
        continue;
      }
      if (type != fs::file_type::regular) continue;
      auto bytes = core::ReadFile(root / path);
      if (!bytes) return core::Fail(bytes.error());
      if (auto made = core::MakeDirs((config / path).parent_path()); !made) return made;
      if (auto w = core::WriteFileAtomic(config / path, *bytes, fs::perms(0644)); !w) return w;
      ++done.Count;
    }
    return {};
  };
  if (auto r = walk(fs::path()); !r) return core::Fail(r.error());
  journal("configs_restore", "restored %d config file(s) saved before build %s", {std::to_string(done.Count), done.From});
  return done;
}

}  // namespace tavrin::install
