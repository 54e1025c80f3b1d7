// Termination requests: SIGINT and SIGTERM are caught by a handler that only writes a byte into a pipe
// (whichever thread the system picks for them); the watch's own thread reads the pipe. Blocking the
// signals instead would not do: libraries start threads before main() whose masks let them through.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/platform.hpp"

namespace tavrin::platform {

namespace {

int requestPipe[2] = {-1, -1};

void onRequest(int) {
  int saved = errno;
  char one = 1;
  (void)!::write(requestPipe[1], &one, 1);  // a full pipe already holds a request
  errno = saved;
}

class PipeWatch final : public TerminationWatch {
 public:
  explicit PipeWatch(std::function<void()> handler) : handler_(std::move(handler)) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0 || requestPipe[0] < 0) return;
    thread_ = std::thread([this] { serve(); });
  }

  ~PipeWatch() override {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  PipeWatch(const PipeWatch&) = delete;
  PipeWatch& operator=(const PipeWatch&) = delete;

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{.fd = wakeFd_, .events = POLLIN}, {.fd = requestPipe[0], .events = POLLIN}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      char buf[64];
      bool requested = false;
      while (::read(requestPipe[0], buf, sizeof buf) > 0) requested = true;
      if (requested) handler_();
    }
  }

  std::function<void()> handler_;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace

void HoldTerminationRequests() {
  if (requestPipe[0] >= 0 || ::pipe2(requestPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = onRequest;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

std::unique_ptr<TerminationWatch> WatchTerminationRequests(std::function<void()> handler) {
  return std::make_unique<PipeWatch>(std::move(handler));
}

}  // namespace tavrin::platform
