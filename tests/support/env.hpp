#pragma once
// Points the per-user folders of the platform (config, data, home) into a sandbox for one test and
// restores the environment afterwards.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace tavrin::testing {

class ScopedEnv {
 public:
  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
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
