/*
 * Gives the tests the POSIX side of environment variables, file times, autostart entries and the
 * handler for opening links. Most of it rests on GetEnv and SetEnv, which use an empty optional
 * for a variable that is not set, so a saved value can be put back exactly. The environment
 * belongs to the whole process, so a change reaches all code in it and the programs it starts
 * afterwards.
 */
#include <stdlib.h>

#include "core/path.hpp"
#include "support/env.hpp"
#include "support/system.hpp"

namespace tavrin::testing {

// The platform takes "LOCALAPPDATA" and "USERPROFILE" before the XDG folders and HOME when they are set.
std::vector<std::pair<std::string, std::optional<std::string>>> UserFolderVars(const std::filesystem::path& root) {
  return {{"LOCALAPPDATA", std::nullopt},
          {"USERPROFILE", std::nullopt},
          {"XDG_CONFIG_HOME", core::Utf8FromPath(root / "config")},
          {"XDG_DATA_HOME", core::Utf8FromPath(root / "data")},
          {"HOME", core::Utf8FromPath(root / "home")}};
}

const bool kModeBits = true;
const bool kSymlinks = true;
const bool kCaseSensitiveNames = true;

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void SetWriteTime(const std::filesystem::path& path, std::filesystem::file_time_type time) {
  std::filesystem::last_write_time(path, time);
}

std::optional<std::string> RunEntryText(const std::string& name) {
  const auto config = GetEnv("XDG_CONFIG_HOME");
  // There is no fallback to ~/.config: the test has to set XDG_CONFIG_HOME, or no entry is found.
  if (!config) return std::nullopt;
  const std::filesystem::path file = core::PathFromUtf8(*config) / "autostart" / core::PathFromUtf8(name + ".desktop");
  if (!std::filesystem::exists(file)) return std::nullopt;
  return Sandbox::Read(file);
}

std::string PathWith(const std::filesystem::path& dir) {
  const auto path = GetEnv("PATH");
  // With PATH unset the colon is left out too, because an empty PATH element means the current
  // folder.
  return core::Utf8FromPath(dir) + (path ? ":" + *path : "");
}

// PATH as it was, to be put back.
struct OpenHandlerStandIn::Saved {
  std::optional<std::string> path;
};

OpenHandlerStandIn::OpenHandlerStandIn(const std::filesystem::path& program, const std::filesystem::path& dir)
    : saved_(std::make_unique<Saved>(Saved{GetEnv("PATH")})) {
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(program, dir / "xdg-open", std::filesystem::copy_options::overwrite_existing);
  SetEnv("PATH", PathWith(dir));
}

OpenHandlerStandIn::~OpenHandlerStandIn() { SetEnv("PATH", saved_->path); }

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace tavrin::testing
