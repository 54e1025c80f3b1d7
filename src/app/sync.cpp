// The sync: from whatever is on disk to ready to play, telling the page every stage.

#include <fstream>
#include <regex>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/path.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {

namespace {

using Clock = std::chrono::steady_clock;

// The game as the page shows it: its folder as the player reads paths.
core::OrderedJson gameRecord(const steam::Install& located, const std::string& version) {
  return {{"dir", platform::DisplayPath(core::PathFromUtf8(located.GameDir))}, {"build", located.BuildID}, {"version", version}};
}

// A fetch failure as the sync reports it: "manifest: " and the cause, said once.
core::Error manifestError(const core::Error& err) {
  return err.Message().starts_with("manifest:") ? err : err.Wrap("manifest");
}

}  // namespace

manifest::Manifest wanted(const manifest::Manifest& m, const std::set<std::string>& switchedOn) {
  manifest::Manifest out = m;
  std::erase_if(out.Mods, [&](const manifest::Package& p) { return p.Optional && !switchedOn.contains(p.Name); });
  return out;
}

std::set<std::string> App::optionalOn() const {
  std::lock_guard lock(mu);
  std::set<std::string> on;
  for (const auto& [name, enabled] : settings.Optional)
    if (enabled) on.insert(name);
  return on;
}

std::string versionIn(const fs::path& log) {
  static const std::regex pattern(R"(Valheim version: [A-Za-z]*-?(\d+(?:\.\d+)+))");
  constexpr std::string_view lead = "Valheim version: ";
  std::ifstream in(log, std::ios::binary);
  if (!in) return "";
  std::string head(512 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  // Every match starts with the fixed words: the pattern is tried only where they stand, in order.
  for (auto at = head.find(lead); at != std::string::npos; at = head.find(lead, at + 1)) {
    std::smatch m;
    if (std::regex_search(head.cbegin() + static_cast<std::ptrdiff_t>(at), head.cend(), m, pattern,
                          std::regex_constants::match_continuous))
      return m[1].str();
  }
  return "";
}

std::string gameVersion(std::int64_t since, const std::vector<fs::path>& logs) {
  const auto floor = std::chrono::system_clock::time_point(std::chrono::seconds(since));
  std::optional<std::chrono::system_clock::time_point> best;
  std::string version;
  for (const auto& log : logs) {
    std::error_code ec;
    auto written = fs::last_write_time(log, ec);
    if (ec) continue;
    auto at = std::chrono::file_clock::to_sys(written);
    if (at <= floor || (best && at <= *best)) continue;
    if (auto found = versionIn(log); !found.empty()) {
      best = at;
      version = std::move(found);
    }
  }
  return version;
}

install::Installer App::installer() {
  install::Installer in;
  in.Profile = profile;
  in.Cache = cache;
  in.HTTP = client.get();
  in.Status = [this](const std::string& kind, const std::string& name, const std::string& version, double f) {
    stage(kind, name, version, f);
  };
  in.Progress = [this](const std::string& name, std::int64_t done, std::int64_t total) { transfer(name, done, total); };
  in.Journal = journal();
  in.RetryPause = timing.retryPause;
  return in;
}

void App::stage(const std::string& kind, const std::string& name, const std::string& version, double fraction) {
  emit("status", {{"kind", kind}, {"name", name}, {"version", version}, {"fraction", 0.05 + 0.95 * fraction}, {"done", false}});
}

void App::transfer(const std::string& name, std::int64_t done, std::int64_t total) {
  const auto now = Clock::now();
  std::int64_t before = 0;
  Clock::duration elapsed{};
  {
    std::lock_guard lock(mu);
    // A new archive, or the same one started again from fewer bytes: a new reference point.
    auto [it, added] = transfers.try_emplace(name);
    Transfer& x = it->second;
    if (added || done < x.done) {
      x = Transfer{now, done, false};
      return;
    }
    elapsed = now - x.at;
    const bool complete = total >= 0 && done >= total;
    // The completion of an archive the page has a line for is always reported; that of an archive
    // too small to have been reported only when the page has not just had a report, so that a pack of
    // small archives does not flood it.
    const bool due = elapsed >= timing.progressEvery ||
                     (complete && (x.shown || now - xferSent >= timing.progressEvery));
    before = x.done;
    if (due) {
      x = Transfer{now, done, true};
      xferSent = now;
    }
    if (complete) transfers.erase(it);
    if (!due) return;
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double speed = seconds > 0 ? static_cast<double>(done - before) / seconds : 0.0;
  emit("progress", {{"name", name}, {"done", done}, {"total", total}, {"speed", speed}});
}

void App::saveChanges(const std::string& pack, const install::Changes& changes) {
  const fs::path file = profile / "tavrin-changes.json";
  // A sync that changed nothing, after one that changed nothing either, writes nothing: the file keeps
  // the time it was first found so.
  if (auto kept = core::ReadFile(file); kept && changes.Empty()) {
    auto doc = core::ParseJson(*kept);
    if (doc && doc->is_object() && doc->value("pack", "") == pack && core::Member(*doc, "changes") == core::Json::object())
      return;
  }
  core::OrderedJson doc = {{"at", UnixNow()}, {"changes", install::ToJson(changes)}, {"pack", pack}};
  if (!core::MakeDirs(profile)) return;
  (void)core::WriteFileAtomic(file, core::Dump(doc, 1));
}

bool App::Syncing() const {
  std::lock_guard lock(mu);
  return syncing;
}

void App::Sync(bool verify) {
  {
    std::lock_guard lock(mu);
    if (syncing) return;
    // The install in progress either restarts the launcher, whose page syncs anew, or returns: the sync
    // runs then.
    if (installing) {
      syncAsked = true;
      syncAskedVerify = syncAskedVerify || verify;
      return;
    }
    syncing = true;
    ready = false;
    transfers.clear();  // what an earlier sync left in flight
  }
  go([this, verify](const core::Context& ctx) {
    core::Result<void> done;
    try {
      done = sync(ctx, verify);
    } catch (const std::exception& e) {
      done = core::Failf("sync: {}", e.what());
    }
    if (!done) {
      logf("sync_err", "sync error: %v", done.error());
      const std::string& text = done.error().Message();
      emit("error", {{"code", errorCode(done.error())}, {"message", text}, {"detail", text}});
    }
    std::lock_guard lock(mu);
    syncing = false;
  });
}

core::Result<void> App::sync(const core::Context& task, bool verify) {
  const core::Context ctx = task.WithTimeout(timing.syncDeadline);
  struct Release {
    core::Context ctx;
    ~Release() { ctx.Cancel(); }
  } release{ctx};

  // 1-5. Steam and the game.
  auto located = steam::Locate(cfg.AppID);
  if (!located) return core::Fail(located.error().Wrap("steam"));
  {
    std::lock_guard lock(mu);
    // The player knows better than the detection which Linux build Steam runs.
    if (auto chosen = steam::BuildNamed(settings.GameBuild); chosen && located->Build != steam::GameBuild::Windows)
      located->Build = *chosen;
    game = std::make_shared<const steam::Install>(*located);
  }
  const std::vector<fs::path> logs{steam::GameDataDir(*located, cfg.AppID) / "Player.log", loaderLog()};
  const std::string version = gameVersion(located->Updated, logs);
  const core::OrderedJson record = gameRecord(*located, version);
  emit("status", {{"game", record}, {"fraction", 0.02}});
  logf("game", "game: %s build %s", located->GameDir, located->BuildID);
  if (!version.empty()) logf("game_version", "game version %s (from the game's own log)", version);

  // 6-10. The manifest, fetched or, when the site cannot be reached, the cached one if fully installed.
  install::Installer in = installer();
  const std::set<std::string> on = optionalOn();
  auto fetched = fetchManifest(ctx);
  // A manifest the site served but that is refused changes nothing: the verified pack installed stays
  // playable, and the refusal is shown with it.
  const bool refused = !fetched && IsRefusal(fetched.error());
  const bool offline = !fetched;
  manifest::Manifest m;
  if (fetched) {
    noteSigned(*fetched);
    migrateCharacters(ctx);
    keepManifest(*fetched);
    m = std::move(fetched->m);
  } else {
    auto cached = cachedManifest();
    // A kept copy whose signature no longer verifies is refused as well.
    if (!cached && IsRefusal(cached.error())) return core::Fail(cached.error());
    if (!cached || !in.Complete(wanted(*cached, on))) return core::Fail(refused ? fetched.error() : manifestError(fetched.error()));
    if (refused) {
      logf("refused_kept", "the installed modpack %s, verified before, stays and starts", cached->Modpack.Version);
    } else {
      logf("offline", "manifest unreachable (%v); the profile matches the cached one, continuing offline", fetched.error());
    }
    m = std::move(*cached);
  }

  // 11-13.
  {
    std::lock_guard lock(mu);
    manifest = std::make_shared<const manifest::Manifest>(m);
    noteLauncher(m.Launcher);
  }
  const manifest::Manifest want = wanted(m, on);
  const std::size_t n = want.ClientPackages().size();
  logf("manifest", "manifest %s: %d client packages (%d optional on), configs %s", m.Modpack.Version, n, on.size(),
       m.Configs.Version);

  // 14. Nothing is changed under a running game.
  // (The process list is cheaper to read than a profile of thousands of files.)
  if (!offline && gameRunning() && (verify || !in.Complete(want)))
    return core::Fail(UserError("game_running", "Valheim is running and holds the mod files: close the game and press Verify files"));

  // 15-16. Without the site nothing could be installed again: the check above has found every file the
  // state lists, and the state stays, so that later syncs without the site still start the game.
  if (verify && offline) {
    logf("verify_offline", "verify without the site: the files match the installer state, which is kept");
  } else if (verify) {
    std::error_code ignored;
    fs::remove(profile / core::PathFromUtf8(install::kStateFile), ignored);
    logf("verify_reset", "verify: state dropped, every package is re-installed from its verified archive");
  }
  if (!offline) {
    if (auto synced = in.Sync(ctx, want); !synced) {
      if (gameRunning())
        return core::Fail(UserError("game_running", "Valheim is running and holds the mod files: " + synced.error().Message()));
      return core::Fail(synced.error().Wrap("install"));
    }
  }

  // 17. After a reinstall, the player's saved config edits come back.
  bool restore = false;
  {
    std::lock_guard lock(mu);
    restore = std::exchange(reinstall, false);
  }
  if (restore) {
    if (auto back = in.RestoreConfigs(); back && back->Count > 0) {
      logf("restored", "reinstall: %d config file(s) back from build %s", back->Count, back->From);
      emit("configs_restored", {{"from", back->From}, {"count", back->Count}});
    }
  }

  // 18-19.
  std::error_code ignored;
  fs::remove(profile / "BepInEx" / "config" / "tavrin.autojoin.cfg", ignored);
  if (auto placed = placeProxy(in, *located); !placed) return placed;

  // 20-24.
  {
    std::lock_guard lock(mu);
    ready = true;
  }
  const install::Changes changes = offline ? install::Changes{} : in.Changes;
  saveChanges(m.Modpack.Version, changes);
  if (!changes.Empty())
    logf("changes", "pack %s: %d installed, %d replaced, %d removed, %d stray folders dropped", m.Modpack.Version,
         changes.Installed.size(), changes.Replaced.size(), changes.Removed.size(), changes.Strays.size());
  const std::string count = fmt::format("{} / {}", n, n);
  emit("ready", {{"manifest", manifest::ToJson(m)},
                 {"game", record},
                 {"profile_mb", profileMB()},
                 {"count", count},
                 {"offline", offline},
                 {"refused", refused ? fetched.error().Message() : ""},
                 {"changes", install::ToJson(changes)}});
  logf("sync_done", "sync done: %d client packages, pack %s", n, m.Modpack.Version);
  return {};
}

}  // namespace tavrin::app
