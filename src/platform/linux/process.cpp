// Processes: waiting for one to end, starting programs, the list of running ones, the system's
// handler for files and URLs.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <system_error>
#include <thread>

#include "core/files.hpp"
#include "core/path.hpp"
#include "platform/linux/internal.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace tavrin::platform {

namespace linux_impl {

namespace {

using Clock = std::chrono::steady_clock;

// Whether the process still runs: it exists, we may see it, and it is not a zombie.
bool running(int pid) {
  if (::kill(pid, 0) != 0) return false;
  auto stat = core::ReadFile(fmt::format("/proc/{}/stat", pid));
  if (!stat) return false;
  // "<pid> (<comm>) <state> ...": the comm may hold anything, so the state follows the last ')'.
  auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

}  // namespace

bool pollForExit(int pid, std::chrono::milliseconds limit, std::chrono::milliseconds interval) {
  if (pid <= 0) return true;
  auto end = Clock::now() + limit;
  while (running(pid)) {
    auto now = Clock::now();
    if (now >= end) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(interval, end - now));
  }
  return true;
}

std::string processName(std::string_view comm, std::string_view exeTarget) {
  constexpr std::string_view deleted = " (deleted)";
  if (exeTarget.ends_with(deleted)) exeTarget.remove_suffix(deleted.size());
  auto slash = exeTarget.rfind('/');
  std::string_view base = slash == std::string_view::npos ? exeTarget : exeTarget.substr(slash + 1);
  if (base.empty()) return std::string(comm);
  if (comm.empty() || base.starts_with(comm)) return std::string(base);
  return std::string(comm);
}

}  // namespace linux_impl

using namespace linux_impl;

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(50);

// Waits through a pidfd: whether the process ended, or nothing when no pidfd could be had for a process
// that may exist (no pidfds in this kernel, no descriptors left), so the caller falls back to polling.
std::optional<bool> waitWithPidfd(int pid, std::chrono::milliseconds limit) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH ? std::optional(true) : std::nullopt;
  auto end = Clock::now() + limit;
  bool ended = false;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{.fd = fd, .events = POLLIN};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n > 0 || (n < 0 && errno != EINTR)) {
      ended = n > 0;
      break;
    }
  }
  ::close(fd);
  return ended;
#else
  (void)pid;
  (void)limit;
  return std::nullopt;
#endif
}

// Reaps a started child when it ends, so that no zombie stays behind while the caller never waits.
// Without a thread (none to be had) the child stays a zombie until we end.
void reapWhenDone(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attr_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child gets stdio and nothing else of ours, default signal handling and an empty signal mask,
  // and a session of its own, so it outlives us and our terminal like a program started from the
  // desktop.
  int Prepare(const fs::path& workDir) {
    if (int err = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return err;
    if (!workDir.empty())
      if (int err = ::posix_spawn_file_actions_addchdir_np(&actions_, workDir.c_str())) return err;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (int err = ::posix_spawnattr_setsigdefault(&attr_, &all)) return err;
    if (int err = ::posix_spawnattr_setsigmask(&attr_, &none)) return err;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  }

  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

void RestrictLibrarySearch() {}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

// Any process may raise its window on Linux desktops; the window manager alone decides.
void AllowForegroundForAny() {}

bool WaitForExit(int pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return true;
  if (auto ended = waitWithPidfd(pid, limit)) return *ended;
  return pollForExit(pid, limit, pollInterval);
}

core::Result<int> StartProcess(const std::vector<std::string>& argv, const fs::path& workDir) {
  if (argv.empty() || argv[0].empty()) return core::Failf("start: no program given");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  if (int err = setup.Prepare(workDir)) return core::Fail(core::ErrnoError("start", argv[0], err));
  pid_t pid = 0;
  // A name without a slash is looked up in PATH, as Windows finds "rundll32" or "cmd".
  if (int err = ::posix_spawnp(&pid, argv[0].c_str(), setup.Actions(), setup.Attr(), args.data(), environ))
    return core::Fail(core::ErrnoError("start", workDir.empty() ? argv[0] : argv[0] + " in " + core::Utf8FromPath(workDir), err));
  reapWhenDone(pid);
  return static_cast<int>(pid);
}

core::Result<std::vector<ProcessEntry>> ProcessSnapshot() {
  DIR* dir = ::opendir("/proc");
  if (!dir) return core::Fail(core::ErrnoError("read", "/proc", errno));
  std::vector<ProcessEntry> out;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    int pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    auto comm = core::ReadFile(fmt::format("/proc/{}/comm", pid));
    if (!comm) continue;  // ended meanwhile
    if (comm->ends_with('\n')) comm->pop_back();
    std::error_code linkErr;
    auto exe = fs::read_symlink(fmt::format("/proc/{}/exe", pid), linkErr);
    out.push_back({.pid = pid, .exeName = processName(*comm, linkErr ? std::string() : core::Utf8FromPath(exe))});
  }
  ::closedir(dir);
  return out;
}

core::Result<void> OpenWithSystem(const std::string& target) {
  if (target.empty()) return core::Failf("open: nothing to open");
  // xdg-open reads a leading "-" as an option; a relative path keeps its meaning behind "./".
  std::string arg = target.starts_with('-') ? "./" + target : target;
  auto started = StartProcess({"xdg-open", arg}, {});
  if (!started) return core::Fail(started.error().Wrap("open " + target));
  return {};
}

}  // namespace tavrin::platform
