// The mod-loader proxy in the game folder: winhttp.dll and its config, pointing at the profile's loader
// and switched off unless the launcher's own launch switches it on.

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/path.hpp"
#include "install/doorstop.hpp"
#include "install/installer.hpp"

namespace tavrin::install {

using core::Result;

// Builds the text in memory and writes nothing; PlaceProxy hands it to writeIfDifferent, which
// compares it byte for byte, so any change to the wording or the line ends makes the file be
// written again. The preloader need not exist, since the path is normalized lexically. A relative
// profile is resolved against the current directory.
std::string doorstopConfig(const fs::path& profile, int doorstopMajor, std::string_view drive) {
  // Joined and cleaned: the same profile always gives the same bytes, however its path was written.
  const fs::path preloader =
      (fs::absolute(profile) / "BepInEx" / "core" / "BepInEx.Preloader.dll").lexically_normal();
  // Plain concatenation with no separator added: "Z:" and
  // "/home/p/BepInEx/core/BepInEx.Preloader.dll" give
  // "Z:/home/p/BepInEx/core/BepInEx.Preloader.dll".
  const std::string target = std::string(drive) + core::Utf8FromPath(preloader);
  const Doorstop names = DoorstopNames(doorstopMajor);
  const std::string header = fmt::format(
      "# Written by the Tavrin Plus launcher. Doorstop stays off when Valheim is started from Steam;\r\n"
      "# the launcher switches it on for its own launches with {} true.\r\n",
      names.enableArg);
  // Only major 3 takes the single-section layout with camel-case keys; every other number falls
  // through to the [General] layout below.
  if (names.major == 3) {
    return header + fmt::format(
                        "[UnityDoorstop]\r\n"
                        "enabled = false\r\n"
                        "targetAssembly = {}\r\n"
                        "redirectOutputLog = false\r\n"
                        "ignoreDisableSwitch = false\r\n"
                        "dllSearchPathOverride =\r\n",
                        target);
  }
  return header + fmt::format(
                      "[General]\r\n"
                      "enabled = false\r\n"
                      "target_assembly = {}\r\n"
                      "redirect_output_log = false\r\n"
                      "boot_config_override =\r\n"
                      "ignore_disable_switch = false\r\n"
                      "\r\n"
                      "[UnityMono]\r\n"
                      "dll_search_path_override =\r\n"
                      "debug_enabled = false\r\n"
                      "debug_address = 127.0.0.1:10000\r\n"
                      "debug_suspend = false\r\n",
                      target);
}

Result<bool> writeIfDifferent(const fs::path& path, std::string_view bytes) {
  // A failed read, a missing file included, counts as different and goes on to the write, so only
  // a failed write is reported as an error.
  if (auto current = core::ReadFile(path); current && *current == bytes) return false;
  if (auto w = core::WriteFileAtomic(path, bytes, fs::perms(0644)); !w) return core::Fail(w.error().Wrap("game folder"));
  return true;
}

// Stops at the first error without undoing files already placed; a repeated call finds those equal
// and skips them.
Result<bool> Installer::PlaceProxy(const fs::path& gameDir, std::string_view drive) const {
  std::error_code ec;
  const fs::path exe = gameDir / "valheim.exe";
  if (auto st = fs::status(exe, ec); ec || !fs::exists(st)) {
    // A missing file may show only in the status type with ec still clear, so a cause is filled in
    // for the error message.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return core::Fail(core::SystemError("stat", core::Utf8FromPath(exe), ec).Wrap("game folder"));
  }

  bool wrote = false;
  for (const char* name : {"winhttp.dll", ".doorstop_version"}) {
    auto bytes = core::ReadFile(Profile / name);
    if (!bytes) {
      // Only the absence of .doorstop_version is tolerated; any other read error on it, or any
      // failure to read winhttp.dll, ends the call.
      if (std::string_view(name) == ".doorstop_version" && bytes.error().Is(core::ErrorKind::NotFound)) continue;
      return core::Fail(bytes.error().Wrap("BepInEx is not installed in the profile"));
    }
    auto w = writeIfDifferent(gameDir / name, *bytes);
    if (!w) return core::Fail(w.error());
    wrote = wrote || *w;
  }
  // Written last, so a failure on the files above leaves the existing config as it was.
  auto w = writeIfDifferent(gameDir / "doorstop_config.ini", doorstopConfig(Profile, DoorstopMajor(Profile), drive));
  if (!w) return core::Fail(w.error());
  return wrote || *w;
}

}  // namespace tavrin::install
