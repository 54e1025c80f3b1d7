#pragma once
// Children of the platform tests: the helper program's path, a guard that kills a child started
// through StartProcess when the test ends (StartProcess reaps it by itself), and the reading of what
// the helper's "record" wrote.

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.hpp"

namespace tavrin::platform {

inline const std::string helperPath = TAVRIN_PLATFORM_HELPER;

class Started {
 public:
  explicit Started(const std::vector<std::string>& args, const fs::path& workDir = {}) {
    std::vector<std::string> argv{helperPath};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = StartProcess(argv, workDir);
    EXPECT_TRUE(pid.has_value()) << (pid ? "" : pid.error().Message());
    pid_ = pid.value_or(-1);
  }
  // Kills the child only while it is still ours: once reaped, its id may belong to someone else.
  ~Started() {
    if (pid_ > 0 && parentOf(pid_) == ::getpid()) ::kill(pid_, SIGKILL);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  int Pid() const { return pid_; }

  // -1 when the process is gone (its entry can vanish while it is read, which the stream reports by
  // throwing).
  static int parentOf(int pid) {
    std::string stat;
    try {
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      return -1;
    }
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
  }

 private:
  int pid_ = -1;
};


}  // namespace tavrin::platform
