// Starting the game: the checks before a launch, the launch through Steam, and the watch for the mod
// loader's log afterwards.

#include "app/app.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "launch/launch.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {

namespace {

// The command line as the journal shows it: the argument that is the password reads "***".
std::string shown(const std::vector<std::string>& args, const std::string& password) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += !password.empty() && a == password ? "***" : a;
  }
  return out;
}

}  // namespace

bool gameRunning() {
  auto processes = platform::ProcessSnapshot();
  if (!processes) return false;
  return std::any_of(processes->begin(), processes->end(),
                     [](const platform::ProcessEntry& p) { return core::EqualFold(p.exeName, "valheim.exe"); });
}

core::Result<void> App::placeProxy(const install::Installer& in, const steam::Install& located) {
  auto placed = in.PlaceProxy(core::PathFromUtf8(located.GameDir));
  if (!placed) {
    logf("doorstop_err", "doorstop: %v", placed.error());
    return core::Fail(UserError("game_dir", "could not put the mod loader into the game folder " + located.GameDir + ": " +
                                                placed.error().Message()));
  }
  if (*placed) logf("doorstop", "doorstop: winhttp.dll and doorstop_config.ini placed in %s", located.GameDir);
  return {};
}

core::Result<void> App::Play(bool vanilla) {
  std::shared_ptr<const manifest::Manifest> synced;
  std::shared_ptr<const steam::Install> located;
  std::string password, character;
  bool isReady = false;
  {
    std::lock_guard lock(mu);
    synced = manifest;
    located = game;
    password = settings.Password;
    character = settings.Character;
    isReady = ready;
  }
  if (!located) return core::Fail(UserError("no_game", "Steam or Valheim not found"));

  launch::Inputs inputs{.SteamExe = located->SteamExe, .AppID = cfg.AppID, .Profile = core::Utf8FromPath(profile), .Vanilla = vanilla};
  if (!vanilla) {
    if (!synced || !isReady) return core::Fail(UserError("not_synced", "the modpack is not synced yet"));
    if (password.empty()) return core::Fail(UserError("no_password", "enter the server password"));

    // The server's modpack may have moved on since the sync; an unreachable site is no reason to wait.
    const core::Context check = life.WithTimeout(timing.packCheck);
    auto current = manifest::Fetch(check, *client, cfg.ManifestURL);
    check.Cancel();
    if (current && current->Modpack.Version != synced->Modpack.Version) {
      logf("pack_changed", "the modpack on the server is now %s (synced %s): syncing before the game starts",
           current->Modpack.Version, synced->Modpack.Version);
      return core::Fail(UserError("pack_changed", "the modpack was updated; syncing first"));
    }

    if (auto placed = placeProxy(installer(), *located); !placed) return placed;

    inputs.Server = fmt::format("{}:{}", synced->Server.Host, synced->Server.Port);
    inputs.Password = password;
    if (!character.empty() && hasCharacter(cfg.SaveDir, character)) inputs.Character = "tavrin/" + character;
    inputs.PackVersion = synced->Modpack.Version;
    inputs.SaveDir = cfg.SaveDir;
  }
  // The loader's log as it is before the game starts: the loader has come up when it has changed.
  const LogMark before = vanilla ? LogMark{} : logMark(loaderLog());
  if (auto started = launch::Start(inputs); !started) return started;

  const std::string line = shown(launch::Args(inputs), password);
  if (vanilla) {
    logf("launched_vanilla", "launched vanilla: %s", line);
  } else {
    logf("launched", "launched: %s", line);
  }
  emit("launched", {{"vanilla", vanilla}});
  if (!vanilla) go([this, before](const core::Context& ctx) { watchBepInEx(ctx, before); });
  return {};
}

LogMark logMark(const fs::path& log) {
  std::error_code ec;
  LogMark mark;
  mark.time = fs::last_write_time(log, ec);
  if (ec) return {};
  mark.size = fs::file_size(log, ec);
  if (ec) return {};
  mark.exists = true;
  return mark;
}

fs::path App::loaderLog() const { return profile / "BepInEx" / "LogOutput.log"; }

void App::watchBepInEx(const core::Context& ctx, const LogMark& before) {
  const fs::path log = loaderLog();
  // Measured on the steady clock: the log's own times are compared only with each other, so neither
  // a clock set back nor a log written "in the future" decides anything.
  const auto deadline = std::chrono::steady_clock::now() + timing.watchLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ctx.Sleep(timing.watchPoll)) return;  // the launcher is closing
    if (const LogMark now = logMark(log); now.exists && now != before) {
      logf("bepinex_ok", "BepInEx started (%s updated)", log);
      return;
    }
  }
  logf("bepinex_fail", "BepInEx did not start within 3 minutes of the launch: %s was not updated", log);
  emit("error", {{"code", "no_bepinex"},
                 {"message", "BepInEx did not start"},
                 {"detail", core::Utf8FromPath(log) + " was not updated within 3 minutes of the launch"}});
}

}  // namespace tavrin::app
