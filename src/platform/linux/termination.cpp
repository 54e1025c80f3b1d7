// Termination requests: SIGINT and SIGTERM are blocked in every thread and read from a signalfd by the
// watch's own thread.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/platform.hpp"

namespace tavrin::platform {

namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

class SignalWatch final : public TerminationWatch {
 public:
  explicit SignalWatch(std::function<void()> handler) : handler_(std::move(handler)) {
    sigset_t set = terminationSignals();
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd_ < 0 || wakeFd_ < 0) return;
    thread_ = std::thread([this] { serve(); });
  }

  ~SignalWatch() override {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{.fd = wakeFd_, .events = POLLIN}, {.fd = signalFd_, .events = POLLIN}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      signalfd_siginfo info{};
      bool requested = false;
      while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) requested = true;
      if (requested) handler_();
    }
  }

  std::function<void()> handler_;
  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace

void HoldTerminationRequests() {
  sigset_t set = terminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::unique_ptr<TerminationWatch> WatchTerminationRequests(std::function<void()> handler) {
  return std::make_unique<SignalWatch>(std::move(handler));
}

}  // namespace tavrin::platform
