#pragma once
// The installer: brings a profile folder to exactly what a manifest asks for. It downloads archives into
// a cache (resumable, verified by SHA-256 before use), unpacks them into the profile without ever
// leaving it, remembers what it installed in a state file, applies the config set with backups of the
// player's edits, and places the mod-loader proxy in the game folder. One Installer serves one operation
// on one task; it takes no locks, its callbacks take the caller's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/journal.hpp"
#include "core/json.hpp"
#include "manifest/manifest.hpp"

namespace tavrin::install {

namespace fs = std::filesystem;

// A stage of a sync: kind ("loader", "mod", "remove", "configs", "done"), name, version, fraction 0..1.
using StatusFn = std::function<void(const std::string& kind, const std::string& name, const std::string& version,
                                    double fraction)>;
// Bytes written so far of an archive (named by its cache stem) and its expected total (-1 when unknown).
// Called from the threads that download ahead of the installing one; from several at once only when
// the installer downloads several archives at a time.
using ProgressFn = std::function<void(const std::string& name, std::int64_t done, std::int64_t total)>;

// One entry of a sync's outcome.
struct Change {
  std::string Name;
  std::string Title;
  std::string From;
  std::string To;
};

// What one sync installed, replaced, removed and swept. The loader and the config set never appear here.
struct Changes {
  std::vector<Change> Installed;
  std::vector<Change> Replaced;
  std::vector<Change> Removed;
  std::vector<std::string> Strays;  // "BepInEx/plugins/<folder>"

  bool Empty() const { return Installed.empty() && Replaced.empty() && Removed.empty() && Strays.empty(); }
};
// {"installed", "replaced", "removed", "strays"}, each left out when empty; a Change leaves out empty
// "title", "from" and "to".
core::OrderedJson ToJson(const Changes& changes);

// One installed mod.
struct ModState {
  std::string Version;
  std::string SHA256;              // of the archive installed; "" in records written before it was kept
  std::vector<std::string> Files;  // profile-relative, forward slashes, in archive order
};

// The installer state, "tavrin-state.json" in the profile.
struct State {
  std::string Loader;        // full name of the installed loader
  std::string LoaderSHA256;  // of its archive; "" in records written before it was kept
  std::map<std::string, ModState> Mods;
  std::string Configs;  // version of the config set last applied
};

inline constexpr std::string_view kStateFile = "tavrin-state.json";

// Decodes the bytes of a state file; errors read "state: <cause>".
core::Result<State> ParseState(std::string_view bytes);

// The profile-relative destination of one entry of a mod's archive, or "" when the entry is not installed.
std::string Destination(std::string_view package, std::string_view entry);
// The same for an entry of the loader pack: what lies under its "BepInExPack_Valheim/" folder.
std::string LoaderDestination(std::string_view entry);

// The folder-safe form of a version: ASCII letters, digits, "-", "." and "_" stay, every other character
// becomes "_"; "" becomes "unknown".
std::string safeName(std::string_view text);

// "12.3 MB", "1.50 GB", "? MB" for a negative count.
std::string fmtBytes(std::int64_t count);
// "4s", "45s", "1m30s"; durations under a second (shrunk ones in tests) as "250ms".
std::string fmtDuration(std::chrono::milliseconds d);

// Writes the bytes to "<path>.tavrin-tmp" and renames it onto the path, only when the path does not
// already hold exactly these bytes. Gives whether it wrote.
core::Result<bool> writeIfDifferent(const fs::path& path, std::string_view bytes);

// The content of doorstop_config.ini pointing at the preloader below the profile, in the names of that
// major version of Doorstop; `drive` goes before the preloader's path (under Wine a Linux path is a path
// on drive "Z:").
std::string doorstopConfig(const fs::path& profile, int doorstopMajor = 4, std::string_view drive = "");

// What RestoreConfigs put back.
struct Restored {
  std::string From;  // the backup folder's name
  int Count = 0;     // files restored
};

// Archives downloaded at a time, ahead of the one being unpacked, when the installer's Downloads is 0.
inline constexpr int kDownloads = 2;

// How many bytes of archives a sync installs between two flushes, when the installer's BatchBytes is 0.
inline constexpr std::int64_t kBatchBytes = 64 << 20;

// The most an archive whose size the manifest does not give may weigh, when the installer's
// MaxArchiveBytes is 0.
inline constexpr std::int64_t kMaxArchiveBytes = std::int64_t{1} << 30;

// The longest time a download may bring no data when the installer's StallTimeout is 0.
inline constexpr std::chrono::milliseconds kStallTimeout = std::chrono::seconds(45);

class ZipArchive;
class Shipped;

class Installer {
 public:
  fs::path Profile;
  fs::path Cache;
  const core::HttpClient* HTTP = nullptr;  // shared, not owned; outlives the installer
  StatusFn Status;
  ProgressFn Progress;
  core::JournalFn Journal;  // also called by the downloads running ahead, from several threads at once
  int Attempts = 0;                              // transfer attempts per archive; 0 means 6
  std::chrono::milliseconds StallTimeout{0};     // longest time without data; 0 means kStallTimeout
  std::chrono::milliseconds RetryPause{0};       // pause before attempt k is this times (k - 1); 0 means 4 s
  int Downloads = 0;                             // archives downloaded at a time ahead of unpacking; 0 means kDownloads
  std::int64_t BatchBytes = 0;                   // archive bytes installed per flush; 0 means kBatchBytes
  std::int64_t MaxArchiveBytes = 0;              // the most an archive of no given size may weigh; 0 means kMaxArchiveBytes
  install::Changes Changes;                      // what the last Sync did

  // ---- Sync -------------------------------------------------------------------------------------
  // Brings the profile to the manifest (from which the caller has dropped the optional packages the
  // player has not switched on), filling Changes.
  core::Result<void> Sync(const core::Context& ctx, const manifest::Manifest& m);
  // Whether the profile already holds the manifest's loader, client packages and config set. Reads only.
  bool Complete(const manifest::Manifest& m) const;
  core::Result<State> LoadState() const;
  // Stages the state file's new bytes in the set, to be put in place with it.
  core::Result<void> stageState(core::StagedFiles& staged, const State& state) const;
  // Deletes the files and the folders they leave empty; the first error, after trying every path.
  core::Result<void> removeFiles(std::vector<std::string> files) const;
  // Deletes every folder of BepInEx/plugins and BepInEx/patchers that no package of the state owns.
  core::Result<std::vector<std::string>> removeStrays(const State& state) const;

  // ---- Downloads --------------------------------------------------------------------------------
  // The path of the verified archive "<Cache>/<stem>.zip", downloading it when it is not there. An
  // archive larger than `size` (when given, else MaxArchiveBytes) fails at once, its partial file removed.
  core::Result<fs::path> download(const core::Context& ctx, const std::string& url, const std::string& stem,
                                  const std::string& sha256, std::int64_t size) const;
  // One transfer into the partial file, resuming it when the server allows. `asked` receives the wait
  // that a 429 or 503 answer asked for through "Retry-After", and stays as it is otherwise; `digest` the
  // SHA-256 of the whole partial file, hashed as it was written, when the transfer brought it complete.
  // `tooLarge` is set when the file would grow past `limit` bytes.
  core::Result<void> fetch(const core::Context& ctx, const std::string& url, const std::string& stem, const fs::path& part,
                           std::int64_t limit, bool& tooLarge, std::chrono::seconds& asked, std::optional<std::string>& digest) const;
  // Whether the file's SHA-256 equals the expected hex text (any letter case); an empty text never matches.
  static core::Result<bool> verify(const fs::path& file, const std::string& sha256);

  // ---- Unpacking --------------------------------------------------------------------------------
  // Stages entry `index` of the archive for the profile-relative path, refusing paths that leave the
  // profile; the file takes its place when the caller commits the set.
  core::Result<void> extract(core::StagedFiles& staged, ZipArchive& zip, std::int64_t index,
                             const std::string& rel) const;
  // Unpacks a mod; gives its file list. stageMod leaves the files staged for the caller to commit.
  core::Result<std::vector<std::string>> installMod(const std::string& package, const fs::path& archive) const;
  // The profile-relative files a mod's archive installs, in archive order, without unpacking them.
  core::Result<std::vector<std::string>> modFiles(const std::string& package, const fs::path& archive) const;
  core::Result<std::vector<std::string>> stageMod(core::StagedFiles& staged, const std::string& package,
                                                  const fs::path& archive) const;
  // Unpacks the loader pack's "BepInExPack_Valheim/" folder into the profile; stageLoader leaves the
  // files staged.
  core::Result<void> installLoader(const fs::path& archive) const;
  core::Result<void> stageLoader(core::StagedFiles& staged, const fs::path& archive) const;
  // Whether the profile-relative path exists (file or folder).
  bool exists(const std::string& rel) const;

  // ---- Config set -------------------------------------------------------------------------------
  // Applies the set. A live file equal to what the installed loader or a mod of `installed` shipped to it
  // is no edit of the player's and is not backed up.
  core::Result<void> installConfigs(const fs::path& archive, const std::string& version, const State& installed = {}) const;
  // Stages a copy of the live file for the backup folder when it differs from the entry and from what
  // the installer shipped there; gives whether it did. The caller commits the copies before it replaces
  // anything.
  core::Result<bool> backupConfig(core::StagedFiles& backups, ZipArchive& zip, std::int64_t index, const fs::path& live,
                                  const fs::path& backupDir, const std::string& name, Shipped& shipped) const;
  // Before an installed mod's files are removed: saves each of its files under BepInEx/config that holds
  // the player's edit and would be lost (deleted, or replaced by a different entry of `next`, the
  // package's new archive; an empty path when the package goes) into the backup folder of the config set
  // `setVersion`. A file equal to what the installed version shipped holds no edit. Gives how many it
  // saved; journals "configs_backup" when any.
  core::Result<int> backupModConfigs(const std::string& package, const ModState& installed, const fs::path& next,
                                     const std::string& setVersion) const;
  // Backup folder names, the most recently written first (the greater name first when written at the
  // same time); empty when there are none.
  std::vector<std::string> ConfigBackups() const;
  // Puts the newest backup's files back into BepInEx/config.
  core::Result<Restored> RestoreConfigs() const;

  // ---- Game folder ------------------------------------------------------------------------------
  // Copies winhttp.dll (and .doorstop_version when the profile has it) into the game folder and writes
  // doorstop_config.ini (for the profile's Doorstop version, the preloader's path after `drive`), each only
  // when it differs. Gives whether anything was written.
  core::Result<bool> PlaceProxy(const fs::path& gameDir, std::string_view drive = "") const;

 private:
  void journal(const std::string& key, const std::string& format, std::vector<std::string> args) const;
  void status(const std::string& kind, const std::string& name, const std::string& version, double fraction) const;
};

}  // namespace tavrin::install
