// The launcher's own update and the way back to the build before it. The executable's path names a
// whole, startable build at every instant: the running build is kept by a second link, and the new one
// moves in with one atomic rename.

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/path.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {

namespace {

std::vector<std::string> splitDots(const std::string& v) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = v.find('.', start)) != std::string::npos; start = dot + 1) parts.push_back(v.substr(start, dot - start));
  parts.push_back(v.substr(start));
  return parts;
}

fs::path withSuffix(const fs::path& exe, const char* suffix) {
  fs::path p = exe;
  p += suffix;
  return p;
}

// Starts the build at the executable's path with the arguments, "--wait-pid" and our id: its process id.
core::Result<int> startBuild(const fs::path& exe, std::vector<std::string> args) {
  std::vector<std::string> argv{core::Utf8FromPath(exe)};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--wait-pid");
  argv.push_back(std::to_string(platform::CurrentProcessId()));
  platform::AllowForegroundForAny();
  return platform::StartProcess(argv, exe.parent_path());
}

// Where a new build says that its window is up: our process id, written by it.
constexpr const char* kWindowUpFile = "launcher-up";

}  // namespace

bool versionLess(const std::string& a, const std::string& b) {
  const auto pa = splitDots(a), pb = splitDots(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::string x = i < pa.size() ? pa[i] : "";
    const std::string y = i < pb.size() ? pb[i] : "";
    auto nx = core::ParseInt64(x), ny = core::ParseInt64(y);
    if (nx && ny) {
      if (*nx != *ny) return *nx < *ny;
      continue;
    }
    if (x != y) return x < y;
  }
  return false;
}

core::Result<int> swapAndRestart(const fs::path& exe, const fs::path& downloaded, std::vector<std::string> args) {
  const fs::path old = withSuffix(exe, ".old");
  if (auto swapped = platform::ReplaceExecutable(exe, downloaded, old); !swapped)
    return core::Fail(swapped.error().Wrap("update"));
  auto started = startBuild(exe, std::move(args));
  if (!started) {
    (void)core::ReplaceFile(old, exe);  // the running build back, in one step
    return core::Fail(started.error().Wrap("update"));
  }
  return *started;
}

core::Result<void> rollbackLauncher(const fs::path& exe, std::vector<std::string> args) {
  const fs::path old = withSuffix(exe, ".old");
  const fs::path next = withSuffix(exe, ".new");
  std::error_code ec;
  if (!fs::exists(old, ec)) return core::Failf("rollback: no previous build at {}", core::Utf8FromPath(old));
  if (auto swapped = platform::ReplaceExecutable(exe, old, next); !swapped) return core::Fail(swapped.error().Wrap("rollback"));
  if (auto started = startBuild(exe, std::move(args)); !started) {
    // Both builds back where they were: the build that runs at the path, the other one at ".old".
    (void)platform::ReplaceExecutable(exe, next, old);
    return core::Fail(started.error().Wrap("rollback"));
  }
  return {};
}

// The manifest's launcher block as it concerns the program of this system: the Windows program is the
// block's own, the Linux program its "linux" entry; without that entry Linux is offered nothing.
manifest::Launcher forThisSystem(manifest::Launcher block) {
  if (std::string_view(platform::OsName()) == "windows") return block;
  if (!block.Linux) return {};
  block.URL = block.Linux->URL;
  block.SHA256 = block.Linux->SHA256;
  return block;
}

void App::noteLauncher(const manifest::Launcher& manifestBlock) {
  const manifest::Launcher block = forThisSystem(manifestBlock);
  if (block.LatestVersion.empty()) return;
  launcher = block;
  if (versionLess(cfg.Version, block.LatestVersion) && block.LatestVersion != settings.SkippedBuild)
    update = block.LatestVersion;
}

bool App::AutoUpdate() const {
  std::lock_guard lock(mu);
  return !settings.ManualUpdate && !cfg.Packaged;
}

core::Result<std::string> App::FindUpdate(const core::Context& ctx) {
  // Only a manifest the launcher takes (with keys: a verified one) may offer a build to install.
  auto fetched = fetchManifest(ctx);
  if (!fetched) {
    logf("update_err", "update check: %v", fetched.error());
    return core::Fail(fetched.error());
  }
  const manifest::Manifest& m = fetched->m;
  std::string offer;
  bool packChanged = false;
  {
    std::lock_guard lock(mu);
    noteLauncher(m.Launcher);
    offer = update;
    packChanged = ready && !syncing && manifest && manifest->Modpack.Version != m.Modpack.Version;
  }
  if (!offer.empty()) emit("update", {{"version", offer}, {"packaged", cfg.Packaged}});
  if (packChanged) emit("pack", {{"version", m.Modpack.Version}, {"running", gameRunning()}});
  return offer;
}

core::Result<void> App::Update(bool verify, const std::function<bool()>& unattended) {
  manifest::Launcher block;
  manifest::Launcher mismatched;
  std::string skipped;
  if (cfg.Packaged)
    return core::Fail(UserError("packaged", "this launcher was installed as a system package: install its new version the same way"));
  {
    std::lock_guard lock(mu);
    if (syncing) return core::Fail(syncRunning("a sync is running"));
    if (installing) return core::Fail(UserError("install", "an update or a rollback is already running"));
    installing = true;
    block = launcher;
    mismatched = refused;
    skipped = settings.SkippedBuild;
  }
  // Every way out but the restart lets the next install, and a sync asked for meanwhile, run.
  const InstallEnd done{this};

  if (block.URL.empty()) return core::Fail(UserError("no_update", "no update information"));
  if (block.SHA256.empty()) {
    logf("update_nosum", "update %s has no checksum in the manifest, refusing to install it", block.LatestVersion);
    return core::Fail(UserError("checksum", "the update has no checksum in the manifest: refusing to install it"));
  }
  // Only a newer build that was not skipped, and never the build that already runs.
  if (!versionLess(cfg.Version, block.LatestVersion) || block.LatestVersion == skipped)
    return core::Fail(UserError("no_update", fmt::format("no newer launcher build than {} to install", cfg.Version)));
  // A download that did not match its checksum is a stale or broken copy on the site: it is fetched
  // again only once the manifest names something else.
  if (block == mismatched)
    return core::Fail(UserError("checksum", "the update's checksum does not match; it is downloaded again once the manifest names another build"));
  if (exePath.empty()) return core::Failf("update: the launcher's own executable is unknown");
  const fs::path exe = core::PathFromUtf8(exePath);
  if (auto running = core::Sha256File(exe); running && core::EqualFold(*running, block.SHA256))
    return core::Fail(UserError("no_update", fmt::format("launcher {} already runs", block.LatestVersion)));

  // The download, into "<exe>.new" and a digest at once.
  const fs::path next = withSuffix(exe, ".new");
  auto out = core::FileWriter::Open(next, core::FileWriter::Mode::Truncate, fs::perms(0644));
  if (!out) return core::Fail(out.error());
  core::Sha256 digest;
  std::int64_t received = 0;
  const core::Context ctx = life.WithTimeout(timing.updateTimeout);
  auto got = client->Send(
      ctx, core::Request{.url = block.URL, .noDataTimeout = timing.updateStall},
      [this](const core::Response& res) -> core::Result<void> {
        if (res.status != 200) return core::Failf("update: HTTP {}", res.statusLine);
        if (res.contentLength > updateLimit) return core::Failf("update: the download is larger than {} bytes", updateLimit);
        return {};
      },
      [&](std::string_view chunk) -> core::Result<void> {
        received += static_cast<std::int64_t>(chunk.size());
        if (received > updateLimit) return core::Failf("update: the download is larger than {} bytes", updateLimit);
        digest.Update(chunk);
        return out->Write(chunk);
      });
  ctx.Cancel();
  auto closed = out->Close();
  std::error_code ec;
  auto drop = [&](core::Error err) {
    fs::remove(next, ec);
    return core::Fail(std::move(err));
  };
  if (!got) return drop(got.error());
  if (!closed) return drop(closed.error());
  if (!core::EqualFold(digest.HexDigest(), block.SHA256)) {
    std::lock_guard lock(mu);
    refused = block;
    return drop(UserError("checksum", "the update's checksum does not match"));
  }
  // Startable like the running build, and on the disk before it takes the executable's place. Always
  // writable by us: a read-only build (on Windows the read-only attribute) would refuse the next update.
  fs::permissions(next, fs::status(exe, ec).permissions() | fs::perms::owner_write, ec);
  if (ec) return drop(core::SystemError("chmod", core::Utf8FromPath(next), ec).Wrap("update"));
  if (auto flushed = platform::FlushFile(next); !flushed) return drop(flushed.error().Wrap("update"));
  logf("update_ready", "update %s downloaded, restarting", block.LatestVersion);

  // From the last look to the end of the process, nobody quits, and the hook stays as it is.
  std::lock_guard exiting(exitMu);
  if (stopped) return drop(core::Error("update: the launcher is closing", core::ErrorKind::Cancelled));
  if (unattended && !unattended()) return drop(core::Error("update: put off: the window is shown"));
  std::vector<std::string> args;
  {
    std::lock_guard lock(mu);
    if (unattended && settings.ManualUpdate) return drop(core::Error("update: put off: automatic updates were turned off"));
    if (unattended && syncAsked) return drop(core::Error("update: put off: a sync was asked for"));
    args = restartArgs;
  }
  if (verify) args.push_back("--verify");
  const core::OrderedJson old = {{"at", UnixNow()}, {"version", cfg.Version}, {"checks_signatures", !cfg.ManifestKeys.empty()}};
  (void)core::WriteFileAtomic(root / "launcher-old.json", core::Dump(old, 1));
  fs::remove(root / kWindowUpFile, ec);  // only the build started now may say that its window is up
  auto started = swapAndRestart(exe, next, args);
  if (!started) {
    // With nothing at the executable's path the downloaded build may be the one left to start: it stays.
    if (!fs::exists(exe, ec)) return core::Fail(started.error());
    return drop(started.error());
  }
  if (onExit) onExit();
  if (onHandOver) onHandOver();
  life.Cancel();  // nothing of ours goes on beside the new build
  // A new build that ends or hangs before its window is up would leave the player with nothing: this
  // build then goes back in its place, starts again and skips that one.
  if (!newBuildCameUp(*started)) {
    logf("update_back", "update %s: the new build did not open its window within %d s, going back to %s",
         block.LatestVersion, std::chrono::ceil<std::chrono::seconds>(timing.newBuildWait).count(), cfg.Version);
    {
      std::lock_guard lock(mu);
      settings.SkippedBuild = block.LatestVersion;
      (void)saveSettings();
    }
    if (auto back = rollbackLauncher(exe, args); !back) logf("update_back_err", "update: going back failed: %v", back.error());
  }
  exitProcess(0);
  return {};
}

void App::WindowUp(int predecessor) {
  if (predecessor <= 0) return;
  if (auto said = core::WriteFileAtomic(root / kWindowUpFile, std::to_string(predecessor)); !said)
    processLog(fmt::format("window up: {}", said.error()));
}

bool App::newBuildCameUp(int pid) {
  const fs::path up = root / kWindowUpFile;
  const std::string us = std::to_string(platform::CurrentProcessId());
  auto said = [&] {
    auto text = core::ReadFile(up);
    if (!text || *text != us) return false;
    std::error_code ignored;
    fs::remove(up, ignored);
    return true;
  };
  const auto end = std::chrono::steady_clock::now() + timing.newBuildWait;
  for (;;) {
    if (said()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    // A build that ended may have said it just before.
    if (platform::WaitForExit(pid, std::min(left, std::chrono::milliseconds(100)))) return said();
  }
}

core::Result<void> App::RollbackLauncher() {
  std::string skip;
  app::Settings before;
  {
    std::lock_guard lock(mu);
    if (syncing) return core::Fail(syncRunning("a sync is running"));
    if (installing) return core::Fail(UserError("install", "an update or a rollback is already running"));
    if (!canRollback()) return core::Fail(UserError("no_update", "there is no previous build to go back to"));
    if (!cfg.ManifestKeys.empty() && !previousChecksSignatures())
      return core::Fail(UserError("rollback_unsigned",
                                  "the previous build does not check the modpack's signature: going back to it is refused"));
    installing = true;
    skip = launcher.LatestVersion.empty() ? cfg.Version : launcher.LatestVersion;
    // The build we leave is skipped before anything moves: the previous build must not update itself
    // straight back.
    before = settings;
    settings.SkippedBuild = skip;
    settings.ManualUpdate = true;
    if (auto saved = saveSettings(); !saved) {
      settings = before;
      installing = false;
      return core::Fail(saved.error().Wrap("rollback"));
    }
  }
  const InstallEnd done{this};
  auto undo = [&](core::Error err) {
    std::lock_guard lock(mu);
    settings.SkippedBuild = before.SkippedBuild;
    settings.ManualUpdate = before.ManualUpdate;
    (void)saveSettings();
    return core::Fail(std::move(err));
  };

  std::lock_guard exiting(exitMu);
  if (stopped) return undo(core::Error("rollback: the launcher is closing", core::ErrorKind::Cancelled));
  std::vector<std::string> args;
  {
    std::lock_guard lock(mu);
    args = restartArgs;
  }
  if (auto back = rollbackLauncher(core::PathFromUtf8(exePath), args); !back) return undo(back.error());
  logf("rollback", "went back to the previous build: automatic updates are off, %s will not be installed again", skip);
  if (onExit) onExit();
  exitProcess(0);
  return {};
}

void App::installDone() {
  bool sync = false;
  bool verify = false;
  {
    std::lock_guard lock(mu);
    installing = false;
    sync = std::exchange(syncAsked, false);
    verify = std::exchange(syncAskedVerify, false);
  }
  if (sync && !life.Done()) Sync(verify);
}

}  // namespace tavrin::app
