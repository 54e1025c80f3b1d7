// Folders of the user and of the program.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "core/path.hpp"
#include "platform/linux/internal.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

namespace linux_impl {

// An unset variable and an empty one both give an empty string, so callers need only one test.
std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

fs::path homeDir() {
  if (auto home = envValue("HOME"); !home.empty()) return core::PathFromUtf8(home);
  // The strings of `entry`, pw_dir among them, lie in this buffer; the returned path copies the
  // text before the buffer goes.
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, and then leaves `found` null.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

fs::path configHome() {
  fs::path dir = core::PathFromUtf8(envValue("XDG_CONFIG_HOME"));
  // Refuses a relative path and, as an empty path is not absolute, an unset variable too.
  if (dir.is_absolute()) return dir;
  return homeDir() / ".config";
}

}  // namespace linux_impl

using namespace linux_impl;

namespace {

// The path the program was started from, read once at load: /proc/self/exe follows the file when the
// self-update renames the running executable, and the program must keep its original path.
core::Result<fs::path> readExecutablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return core::Fail(core::SystemError("read", "/proc/self/exe", ec));
  std::string text = core::Utf8FromPath(exe);
  constexpr std::string_view deleted = " (deleted)";
  // Linux adds this ending once the running file's name is gone: "/opt/app (deleted)" becomes
  // "/opt/app".
  if (text.ends_with(deleted)) exe = text.substr(0, text.size() - deleted.size());
  return exe;
}

// Read on first use, which is at load at the latest (below), also when another file's initialisation
// asks first.
const core::Result<fs::path>& startExecutable() {
  // Initialised once, even with several threads asking; a failed read is kept as well and not
  // tried again.
  static const core::Result<fs::path> exe = readExecutablePath();
  return exe;
}
// Its only purpose is to make the read happen during static initialisation.
[[maybe_unused]] const bool readAtLoad = startExecutable().has_value();

}  // namespace

// The Windows variables win when they are set, here and in the two functions below; only
// XDG_DATA_HOME must be absolute.
fs::path LocalAppDataDir() {
  if (auto local = envValue("LOCALAPPDATA"); !local.empty()) return core::PathFromUtf8(local);
  if (auto profile = envValue("USERPROFILE"); !profile.empty()) return core::PathFromUtf8(profile) / "AppData" / "Local";
  fs::path data = core::PathFromUtf8(envValue("XDG_DATA_HOME"));
  if (data.is_absolute()) return data;
  return homeDir() / ".local" / "share";
}

fs::path UserProfileDir() {
  if (auto profile = envValue("USERPROFILE"); !profile.empty()) return core::PathFromUtf8(profile);
  return homeDir();
}

fs::path DesktopDir() {
  if (auto profile = envValue("USERPROFILE"); !profile.empty()) return core::PathFromUtf8(profile) / "Desktop";
  const fs::path home = homeDir();
  // user-dirs.dirs holds lines such as XDG_DESKTOP_DIR="$HOME/Schreibtisch".
  std::ifstream dirs(configHome() / "user-dirs.dirs");
  // Includes the opening quote, so the value starts right behind the key.
  constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
  for (std::string line; std::getline(dirs, line);) {
    if (!line.starts_with(key) || !line.ends_with('"')) continue;
    // Cuts off the key and the closing quote: a line of 36 characters with the 17 of the key
    // leaves 18, "$HOME/Schreibtisch".
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // Drops the six characters of "$HOME/"; with its slash left on, the rest would replace `home`
    // instead of extending it.
    if (value.starts_with("$HOME/")) return home / core::PathFromUtf8(value.substr(6));
    if (value.starts_with('/')) return core::PathFromUtf8(value);
  }
  // Also reached when the file is missing or its value has neither form.
  return home / "Desktop";
}

std::string DisplayPath(const fs::path& path) {
  const std::string text = core::Utf8FromPath(path);
  std::string home = core::Utf8FromPath(homeDir());
  while (home.size() > 1 && home.ends_with('/')) home.pop_back();
  // With "/" as home, nothing is shortened.
  if (home.size() <= 1) return text;
  if (text == home) return "~";
  // The added slash keeps "/home/metoo" from becoming "~too" when home is "/home/me".
  if (text.starts_with(home + "/")) return "~" + text.substr(home.size());
  return text;
}

core::Result<fs::path> ExecutablePath() { return startExecutable(); }

// The path comes back unchanged, but only if it exists: stat follows links, so a dangling one
// fails.
core::Result<fs::path> ShortPathName(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return core::Fail(core::ErrnoError("short name of", core::Utf8FromPath(path), errno));
  return path;
}

}  // namespace tavrin::platform
