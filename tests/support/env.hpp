#pragma once
// Points the per-user folders of the platform (config, data, home) into a sandbox for one test and
// restores the environment afterwards.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/sandbox.hpp"

namespace tavrin::testing {

// The environment of this process, in UTF-8 (system_posix.cpp, system_windows.cpp).
std::optional<std::string> GetEnv(const std::string& name);
// Sets the variable, or removes it when there is no value.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

class ScopedEnv {
 public:
  void Set(const std::string& name, const std::optional<std::string>& value) {
    saved_.push_back({name, GetEnv(name)});
    SetEnv(name, value);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) SetEnv(it->first, it->second);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The variables that put a user's folders below `root` on this system (system_posix.cpp,
// system_windows.cpp): the local data folder at <root>/data, the profile (home) folder at <root>/home and,
// on Linux, the config folder at <root>/config. The variables that the system's platform would read
// before them are removed.
std::vector<std::pair<std::string, std::optional<std::string>>> UserFolderVars(const std::filesystem::path& root);

// A sandboxed user: its folders below the sandbox, as UserFolderVars puts them.
struct SandboxUser {
  Sandbox box;
  ScopedEnv env;
  SandboxUser() {
    for (const auto& [name, value] : UserFolderVars(box.Root())) env.Set(name, value);
  }
};

}  // namespace tavrin::testing
