#pragma once
// Points the per-user folders of the platform (config, data, home) into a sandbox for one test and
// restores the environment afterwards.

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

// A sandboxed user: XDG_CONFIG_HOME, XDG_DATA_HOME and HOME below the sandbox.
struct SandboxUser {
  Sandbox box;
  ScopedEnv env;
  SandboxUser() {
    env.Set("XDG_CONFIG_HOME", (box / "config").string());
    env.Set("XDG_DATA_HOME", (box / "data").string());
    env.Set("HOME", (box / "home").string());
  }
};

}  // namespace tavrin::testing
