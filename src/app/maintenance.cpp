// Repair and housekeeping actions: reinstall, config backups, the download estimate, clearing the
// cache, opening folders and allowed links.

#include <limits>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/path.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {

namespace {

core::Result<void> openTarget(const std::string& target) { return platform::OpenWithSystem(target); }

// The files (and links) below a folder; unreadable entries are skipped.
std::uintmax_t filesBelow(const fs::path& folder) {
  std::uintmax_t n = 0;
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeErr;
    // is_directory follows links, so a link to a folder counts only through the second test; the
    // walk does not descend into such a link.
    if (!it->is_directory(typeErr) || it->is_symlink(typeErr)) ++n;
  }
  return n;
}

}  // namespace

// Removes the listed paths in order and leaves the rest of the profile alone. The first failure
// ends the loop, with the earlier paths already gone.
core::Result<void> dropInstalledFiles(const fs::path& profile) {
  for (const char* rel : {"BepInEx/plugins", "BepInEx/patchers", "BepInEx/core", "BepInEx/config", "tavrin-state.json",
                          "winhttp.dll", "doorstop_config.ini"}) {
    if (auto removed = core::RemoveTree(profile / core::PathFromUtf8(rel).make_preferred()); !removed) return removed;
  }
  return {};
}

// The flag is raised under the same lock that checks for a running sync or install. A refusal or
// failure after that lowers it again, while on success it is still set when Sync(true) is called.
core::Result<void> App::ReinstallPack() {
  {
    std::lock_guard lock(mu);
    if (syncing || installing) return core::Fail(syncRunning("a sync is already running"));
    reinstall = true;
  }
  // Takes mu itself, so it may be called only where the lock is not held.
  auto undo = [this] {
    std::lock_guard lock(mu);
    reinstall = false;
  };
  if (gameRunning()) {
    undo();
    return core::Fail(UserError("game_running", "Valheim is running and holds the mod files: close the game and try again"));
  }
  if (auto dropped = dropInstalledFiles(profile); !dropped) {
    undo();
    return core::Fail(dropped.error().Wrap("reinstall"));
  }
  logf("reinstall", "reinstall: installed files dropped, saved config edits kept");
  Sync(true);
  return {};
}

std::vector<std::string> App::ConfigBackups() { return installer().ConfigBackups(); }

core::Result<install::Restored> App::RestoreConfigs() {
  {
    std::lock_guard lock(mu);
    if (syncing) return core::Fail(syncRunning("a sync is running"));
  }
  auto restored = installer().RestoreConfigs();
  if (!restored) return restored;
  emit("configs_restored", {{"from", restored->From}, {"count", restored->Count}});
  return restored;
}

core::OrderedJson ToJson(const Estimate& e) {
  return {{"version", e.Version}, {"count", e.Count}, {"bytes", e.Bytes}, {"known", e.Known}, {"configs", e.Configs}};
}

// Asks for each package's size with a HEAD request instead of downloading it. A request that fails
// or gives no positive length adds nothing, so Known below Count means that Bytes is only a
// partial sum.
core::Result<Estimate> App::EstimateDownload(const core::Context& ctx) {
  auto fetched = fetchManifest(ctx);
  if (!fetched) return core::Fail(fetched.error());
  const auto packages = wanted(fetched->m, optionalOn()).ClientPackages();
  Estimate e{.Version = fetched->m.Modpack.Version,
             .Count = static_cast<std::int64_t>(packages.size()),
             .Configs = fetched->m.Configs.Version};
  for (const auto& p : packages) {
    auto head = client->Send(ctx, core::Request{.method = "HEAD", .url = p.URL}, nullptr, nullptr);
    if (!head || head->contentLength <= 0) continue;
    // The sum stops at the largest value instead of overflowing: with 10 left and a length of 50,
    // only 10 is added.
    const std::int64_t room = std::numeric_limits<std::int64_t>::max() - e.Bytes;
    e.Bytes += std::min(head->contentLength, room);
    ++e.Known;
  }
  return e;
}

core::Result<void> App::ClearCache() {
  {
    std::lock_guard lock(mu);
    if (syncing) return core::Fail(syncRunning("a sync is running"));
  }
  std::error_code ec;
  fs::directory_iterator it(cache, ec);
  if (ec) {
    // A cache folder that does not exist counts as cleared.
    if (ec == std::errc::no_such_file_or_directory) {
      logf("cache", "cache cleared");
      return {};
    }
    return core::Fail(core::SystemError("read", core::Utf8FromPath(cache), ec));
  }
  // The listing is finished before anything is removed, so the iterator never walks a folder that
  // is changing, and a listing that fails midway removes nothing.
  std::vector<fs::path> entries;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  if (ec) return core::Fail(core::SystemError("read", core::Utf8FromPath(cache), ec));
  // What another program holds (an antivirus scanning an archive) stays; the rest goes.
  for (const auto& entry : entries) (void)core::RemoveTree(entry);
  logf("cache", "cache cleared");
  // Results of the removals are dropped, so what stayed is found by counting again. One folder
  // with three held files reports 3, an empty folder left behind reports nothing, and the action
  // succeeds either way.
  if (const std::uintmax_t kept = filesBelow(cache); kept > 0) logf("cache_kept", "cache: %d file(s) could not be removed", kept);
  return {};
}

// Takes one of four fixed words, not a path; any other text is refused and quoted in the error.
core::Result<void> App::Open(const std::string& target) {
  if (target == "logs") return openTarget(core::Utf8FromPath(root));
  if (target == "site") return openTarget(cfg.SiteURL);
  if (target == "cache") return openTarget(core::Utf8FromPath(cache));
  if (target == "profile") return openTarget(core::Utf8FromPath(profile));
  return core::Fail(core::Error("unknown target " + core::Dump(core::Json(target))));
}

core::Result<void> App::OpenURL(const std::string& url) {
  // An empty base is skipped because every string starts with an empty one, which would let any
  // URL through.
  for (const std::string& base : {cfg.SiteURL, std::string(kModsSiteURL)})
    if (!base.empty() && url.starts_with(base)) return openTarget(url);
  return core::Fail(core::Error("refusing to open " + core::Dump(core::Json(url))));
}

}  // namespace tavrin::app
