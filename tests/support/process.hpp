#pragma once
// Real child processes for tests: started with an argument vector and extra environment, their
// standard error captured to a file, waited for with a deadline, killed when the object dies.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::testing {

// A program that the build made, as the build names it to a test: the build's full path; in the
// Windows build only its file name, which is looked for beside the running test program (every program
// of that build lies in one folder, and a build path means nothing to a program under Wine).
std::string BuiltProgram(std::string_view name);

class Child {
 public:
  // env: "NAME=value" entries added to (or replacing those of) this process's environment.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& stderrFile);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int Pid() const { return pid_; }
  // The exit code once the process ended within the limit (-1 when killed: by a signal, or by Kill).
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Ends the process at once, as SIGKILL does (TerminateProcess on Windows).
  void Kill();
  // Sends a signal (POSIX systems).
  void Signal(int sig) const;

 private:
  int pid_ = -1;
  void* process_ = nullptr;  // the process's handle on Windows
  bool reaped_ = false;
  bool killed_ = false;  // ended by Kill (Windows, where the exit code cannot tell)
};

}  // namespace tavrin::testing
