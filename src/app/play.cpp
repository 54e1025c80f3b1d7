// Starting the game: the checks before a launch, the launch through Steam, and the watch for the mod
// loader's log afterwards.

#include "app/app.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "install/doorstop.hpp"
#include "launch/launch.hpp"
#include "launch/options.hpp"
#include "launch/wrapper.hpp"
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
  // The Windows build (also under Proton, where Wine shows its name) and the native Linux build.
  return std::any_of(processes->begin(), processes->end(), [](const platform::ProcessEntry& p) {
    return core::EqualFold(p.exeName, "valheim.exe") || core::EqualFold(p.exeName, "valheim.x86_64");
  });
}

core::Result<void> App::placeProxy(const install::Installer& in, const steam::Install& located) {
  if (located.Build == steam::GameBuild::Native) return writeWrapper(located);
  // Under Proton the game sees the profile through Wine's drive for the whole file system.
  auto placed = in.PlaceProxy(core::PathFromUtf8(located.GameDir), located.Build == steam::GameBuild::Proton ? "Z:" : "");
  if (!placed) {
    logf("doorstop_err", "doorstop: %v", placed.error());
    return core::Fail(UserError("game_dir", "could not put the mod loader into the game folder " + located.GameDir + ": " +
                                                placed.error().Message()));
  }
  if (*placed) logf("doorstop", "doorstop: winhttp.dll and doorstop_config.ini placed in %s", located.GameDir);
  return {};
}

fs::path App::wrapperPath() const { return root / core::PathFromUtf8(std::string(launch::kWrapperName)); }

core::Result<void> App::writeWrapper(const steam::Install& located) {
  const fs::path script = wrapperPath();
  const int major = install::DoorstopMajor(profile);
  const auto library = install::DoorstopLibrary(profile, major);
  if (!library) return {};  // nothing to preload: a modded launch is refused (Play)
  const std::string text = launch::WrapperScript(script, profile, core::PathFromUtf8(located.GameDir), major, *library);
  if (auto current = core::ReadFile(script); current && *current == text) return {};
  if (auto written = core::WriteFileAtomic(script, text, fs::perms(0755)); !written) {
    logf("wrapper_err", "wrapper script: %v", written.error());
    return core::Fail(UserError("wrapper", "could not write the wrapper script " + core::Utf8FromPath(script) + ": " +
                                               written.error().Message()));
  }
  logf("wrapper", "wrapper script for the native game written: %s", script);
  return {};
}

std::string App::askForLaunchOptions(const steam::Install& located) {
  auto options = steam::LaunchOptions(located.SteamDir, cfg.AppID);
  if (!options) logf("launch_options_err", "launch options: %v", options.error());
  const std::string line = launch::SetupLine(options ? *options : "", located.Build, core::Utf8FromPath(wrapperPath()));
  logf("launch_options", "the game's launch options in Steam do not load the mods; set them to: %s", line);
  emit("launch_options", {{"build", std::string(steam::BuildName(located.Build))}, {"line", line}});
  return line;
}

core::Result<void> App::checkLaunchOptions(const steam::Install& located) {
  if (located.Build == steam::GameBuild::Windows) return {};  // Windows loads the proxy by itself
  auto options = steam::LaunchOptions(located.SteamDir, cfg.AppID);
  if (options && launch::OptionsReady(*options, located.Build, core::Utf8FromPath(wrapperPath()))) return {};
  // Under Proton the override may be set in the game's Wine prefix instead, for every start.
  if (located.Build == steam::GameBuild::Proton) {
    if (auto reg = core::ReadFile(steam::PrefixDir(located, cfg.AppID) / "user.reg"); reg && launch::PrefixPrefersNativeWinhttp(*reg))
      return {};
  }
  // The file may lag behind Steam: it decides only where it shows the options.
  {
    std::lock_guard lock(mu);
    // Asked for, or shown to work: go. Else the wrapper's stamp (the loader's log under Proton) tells
    // whether they worked before.
    if (launchSetup != LaunchSetup::Unknown) return {};
    if (logMark(located.Build == steam::GameBuild::Native ? wrapperStamp() : loaderLog()).exists) {
      launchSetup = LaunchSetup::Works;
      return {};
    }
    launchSetup = LaunchSetup::Asked;
  }
  const std::string line = askForLaunchOptions(located);
  return core::Fail(UserError("launch_options", "set the game's launch options in Steam to: " + line));
}

core::Result<void> App::checkSandbox(const steam::Install& located) {
  if (steam::SandboxSees(located, root)) return {};
  if (located.Packaging == steam::SteamPackaging::Snap) {
    logf("sandbox_snap", "Steam is a Snap, whose sandbox cannot see %s", root);
    return core::Fail(UserError("snap", "Steam installed as a Snap cannot see the launcher's folder " + core::Utf8FromPath(root) +
                                            "; install Steam from your distribution's packages, Valve's package or Flathub"));
  }
  const std::string command =
      "flatpak override --user --filesystem=" + launch::ShellQuoted(core::Utf8FromPath(root)) + " com.valvesoftware.Steam";
  logf("sandbox_access", "Steam's Flatpak cannot see %s; grant it with: %s", root, command);
  return core::Fail(UserError("sandbox_access", "Steam's Flatpak cannot see the launcher's folder; run once in a terminal, then restart Steam: " + command));
}

fs::path App::gameDataDir(const steam::Install* located) const {
  return located ? steam::GameDataDir(*located, cfg.AppID) : steam::DefaultGameDataDir();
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

  launch::Inputs inputs{.SteamExe = located->SteamExe,
                        .SteamArgs = located->SteamArgs,
                        .AppID = cfg.AppID,
                        .Profile = core::Utf8FromPath(profile),
                        .Vanilla = vanilla,
                        .DoorstopMajor = install::DoorstopMajor(profile)};
  const bool native = located->Build == steam::GameBuild::Native;
  if (!vanilla) {
    if (!synced || !isReady) return core::Fail(UserError("not_synced", "the modpack is not synced yet"));
    if (password.empty()) return core::Fail(UserError("no_password", "enter the server password"));

    // The server's modpack may have moved on since the sync; an unreachable site is no reason to wait.
    const core::Context check = life.WithTimeout(timing.packCheck);
    auto current = fetchManifest(check);
    check.Cancel();
    if (current && current->m.Modpack.Version != synced->Modpack.Version) {
      logf("pack_changed", "the modpack on the server is now %s (synced %s): syncing before the game starts",
           current->m.Modpack.Version, synced->Modpack.Version);
      return core::Fail(UserError("pack_changed", "the modpack was updated; syncing first"));
    }

    inputs.Server = fmt::format("{}:{}", synced->Server.Host, synced->Server.Port);
    inputs.Password = password;
    if (!character.empty() && hasCharacter(cfg.SaveDir, gameDataDir(located.get()), character)) inputs.Character = "tavrin/" + character;
    // Under Proton the game's arguments come through Steam's line, which Steam for Linux splits at blanks.
    if (located->Build == steam::GameBuild::Proton) {
      const auto blank = [](const std::string& text) { return text.find_first_of(" \t") != std::string::npos; };
      if (blank(inputs.Password))
        return core::Fail(UserError("bad_argument", "under Proton Steam splits the game's arguments at blanks: a server password with a blank cannot reach the game"));
      if (blank(inputs.Character))
        return core::Fail(UserError("bad_argument", "under Proton Steam splits the game's arguments at blanks: a character whose name has a blank cannot reach the game"));
    }
    inputs.PackVersion = synced->Modpack.Version;
    inputs.SaveDir = cfg.SaveDir;
    inputs.Wrapper = native;

    // A game that would come up without the mods is not started.
    if (native && !install::DoorstopLibrary(profile, install::DoorstopMajor(profile))) {
      return core::Fail(UserError("no_doorstop", "the mod loader in the profile " + core::Utf8FromPath(profile) +
                                                     " has no Doorstop library for the game's Linux build"
                                                     " (libdoorstop.so or doorstop_libs/libdoorstop_x64.so)"));
    }
    if (auto seen = checkSandbox(*located); !seen) return seen;
    if (auto placed = placeProxy(installer(), *located); !placed) return placed;
    if (auto ready = checkLaunchOptions(*located); !ready) return ready;
  }
  // The loader's log as it is before the game starts: the loader has come up when it has changed.
  const LogMark before = vanilla ? LogMark{} : logMark(loaderLog());
  // The wrapper's stamp as it is: the wrapper has run when it has changed.
  const std::optional<LogMark> stamp = native && !vanilla ? std::optional(logMark(wrapperStamp())) : std::nullopt;
  if (auto started = launch::Start(inputs); !started) return started;

  std::vector<std::string> args = launch::Args(inputs);
  if (launch::ThroughWrapper(inputs)) {  // the game's own arguments, which the wrapper adds
    for (auto& arg : launch::GameArgs(inputs)) args.push_back(std::move(arg));
  }
  const std::string line = shown(args, password);
  if (vanilla) {
    logf("launched_vanilla", "launched vanilla: %s", line);
  } else {
    logf("launched", "launched: %s", line);
  }
  emit("launched", {{"vanilla", vanilla}});
  if (!vanilla) go([this, located, before, stamp](const core::Context& ctx) { watchBepInEx(ctx, *located, before, stamp); });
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

fs::path App::wrapperStamp() const { return profile / core::PathFromUtf8(std::string(launch::kWrapperStamp)); }

void App::watchBepInEx(const core::Context& ctx, const steam::Install& located, const LogMark& before,
                       const std::optional<LogMark>& stamp) {
  const fs::path log = loaderLog();
  // Measured on the steady clock: the log's own times are compared only with each other, so neither
  // a clock set back nor a log written "in the future" decides anything.
  const auto deadline = std::chrono::steady_clock::now() + timing.watchLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ctx.Sleep(timing.watchPoll)) return;  // the launcher is closing
    if (const LogMark now = logMark(log); now.exists && now != before) {
      logf("bepinex_ok", "BepInEx started (%s updated)", log);
      std::lock_guard lock(mu);
      launchSetup = LaunchSetup::Works;
      return;
    }
  }
  logf("bepinex_fail", "BepInEx did not start within 3 minutes of the launch: %s was not updated", log);
  std::string detail = core::Utf8FromPath(log) + " was not updated within 3 minutes of the launch";
  core::OrderedJson payload{{"code", "no_bepinex"}, {"message", "BepInEx did not start"}};
  // Through the wrapper, its stamp tells whether Steam used the launch options; under Proton only
  // Steam's file can tell, when it shows them.
  bool unapplied = false;
  if (stamp) {
    unapplied = logMark(wrapperStamp()) == *stamp;
    // The game's arguments, the password among them, that the wrapper never took are not kept.
    if (unapplied) (void)core::RemovePath(profile / core::PathFromUtf8(std::string(launch::kWrapperArgs)));
    const std::string why = unapplied ? "the wrapper script did not run: Steam did not use the game's launch options"
                                      : "the wrapper script ran, but Doorstop did not start BepInEx";
    logf(unapplied ? "wrapper_unused" : "doorstop_failed", "%s", why);
    detail += "; " + why;
    payload["reason"] = unapplied ? "launch_options" : "doorstop";
  } else if (located.Build == steam::GameBuild::Proton) {
    auto options = steam::LaunchOptions(located.SteamDir, cfg.AppID);
    unapplied = !options || !launch::OptionsReady(*options, located.Build, core::Utf8FromPath(wrapperPath()));
  }
  payload["detail"] = detail;
  emit("error", payload);
  // Launch options that were not applied are asked for again now; the next launch then goes ahead.
  if (!unapplied) return;
  {
    std::lock_guard lock(mu);
    launchSetup = LaunchSetup::Asked;
  }
  askForLaunchOptions(located);
}

}  // namespace tavrin::app
