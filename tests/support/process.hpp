#pragma once
// Real child processes for tests: started with an argument vector and extra environment, their
// standard error captured to a file, waited for with a deadline, killed when the object dies.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::testing {

class Child {
 public:
  // env: "NAME=value" entries added to (or replacing those of) this process's environment.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& stderrFile);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int Pid() const { return pid_; }
  // The exit code once the process ended within the limit (-1 when killed by a signal).
  std::optional<int> Wait(std::chrono::milliseconds limit);
  void Signal(int sig) const;

 private:
  int pid_ = -1;
  void* process_ = nullptr;  // the process's handle on Windows
  bool reaped_ = false;
};

}  // namespace tavrin::testing
