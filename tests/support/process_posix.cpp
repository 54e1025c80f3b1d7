/*
 * Starts a child with posix_spawn and follows it by polling waitpid. The constructor fills pid_,
 * and Wait sets reaped_ once it has collected the exit status. The destructor kills and collects
 * the child only while reaped_ is false, so no zombie is left and a collected process is not
 * waited for again.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavrin::testing {

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& stderrFile) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    vars[kv.substr(0, kv.find('='))] = kv;
  }
  // The map is keyed by the text before '=', so an extra "HOME=/tmp/x" replaces the inherited HOME
  // instead of standing beside it.
  for (const auto& kv : env) vars[kv.substr(0, kv.find('='))] = kv;
  std::vector<char*> envp;
  // These are pointers into the map's own strings, so vars must stay alive and unchanged until
  // posix_spawn returns.
  for (auto& [name, kv] : vars) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the signal mask of the thread that starts it; the empty mask lets Signal
  // reach it even when that thread blocks signals.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  // There is no PATH search here, so argv[0] must be a path. Failure comes back as an error number
  // in rc, not in errno.
  int rc = posix_spawn(&pid_, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
}

Child::~Child() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Checked after waitpid, so even a limit of zero polls once and finds a child that has already
    // ended.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Only sends the signal; Wait or the destructor still has to collect the process.
void Child::Kill() { ::kill(pid_, SIGKILL); }

void Child::Signal(int sig) const { ::kill(pid_, sig); }

}  // namespace tavrin::testing
