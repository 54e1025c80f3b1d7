// One instance per mode: the first instance holds an exclusive lock on a 0600 file in the user's own
// runtime folder, which no other user can reach. Raise requests travel over an abstract Unix socket
// named after the lock and the user; both ends check that the peer is the same user, so a foreign
// process holding that name can neither stop our start nor talk to us.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/path.hpp"
#include "core/sha256.hpp"
#include "platform/linux/internal.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view raiseRequest = "raise\n";
// The answer to a raise request that the holder took; a holder that is closing closes without one.
constexpr std::string_view raiseTaken = "ok\n";
// A client that has not sent its request by then is dropped; a holder that has not answered by then
// counts as not taking it.
constexpr auto requestLimit = std::chrono::seconds(2);
// Connections served at once; further ones wait in the listen queue.
constexpr size_t maxClients = 32;

// "<runtime folder>/<name>.lock": $XDG_RUNTIME_DIR (the user's own, 0700) when it is an absolute path,
// else the local data folder. Characters other than letters, digits, ".", "-" and "_" become "_".
fs::path lockFile(const std::string& name) {
  std::string base;
  for (unsigned char c : name) base += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? static_cast<char>(c) : '_';
  fs::path runtime = core::PathFromUtf8(linux_impl::envValue("XDG_RUNTIME_DIR"));
  fs::path dir = runtime.is_absolute() ? runtime : LocalAppDataDir();
  return dir / (base + ".lock");
}

// The abstract socket address of the lock's raise channel: a leading NUL, then its name.
socklen_t lockAddress(const std::string& name, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  std::string id = linux_impl::raiseSocketName(name);
  std::memcpy(addr.sun_path + 1, id.data(), id.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + id.size());
}

// Abstract sockets have no file permissions: only the same user may talk to us, and we to them.
bool peerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

class SocketLock final : public InstanceLock {
 public:
  // Holds the lock file (or nothing, when it could not be made) and the bound socket (or nothing, when
  // the system gave none or the name is taken) and serves the socket when it listens.
  SocketLock(int lockFd, int listenFd, bool listening) : lockFd_(lockFd), listenFd_(listenFd) {
    if (!listening) return;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return;
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
    }
  }

  ~SocketLock() override { Release(); }

  void Release() override {
    if (thread_.joinable()) {
      uint64_t one = 1;
      while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    for (int* fd : {&wakeFd_, &listenFd_, &lockFd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  SocketLock(const SocketLock&) = delete;
  SocketLock& operator=(const SocketLock&) = delete;


 private:
  struct Client {
    int fd;
    Clock::time_point deadline;
    std::string received;
    bool done = false;
  };

  // Reads what the client sent; a complete request is answered and ends the client.
  void readFrom(Client& client) {
    char buf[256];
    ssize_t n = ::recv(client.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      client.done = true;
      return;
    }
    client.received.append(buf, static_cast<size_t>(n));
    auto newline = client.received.find('\n');
    if (newline == std::string::npos) {
      if (client.received.size() > sizeof buf) client.done = true;
      return;
    }
    if (std::string_view(client.received).substr(0, newline + 1) == raiseRequest && raise())
      (void)::send(client.fd, raiseTaken.data(), raiseTaken.size(), MSG_NOSIGNAL);
    client.done = true;
  }

  void accept(std::vector<Client>& clients) {
    while (clients.size() < maxClients) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // EAGAIN: queue empty. Anything else (out of descriptors): let the queue wait a moment.
        if (errno != EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
      }
      if (!peerIsUs(fd)) {
        ::close(fd);
        continue;
      }
      clients.push_back({.fd = fd, .deadline = Clock::now() + requestLimit});
    }
  }

  void serve() {
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({.fd = wakeFd_, .events = POLLIN});
      fds.push_back({.fd = clients.size() < maxClients ? listenFd_ : -1, .events = POLLIN});
      int timeout = -1;
      auto now = Clock::now();
      for (const auto& c : clients) {
        fds.push_back({.fd = c.fd, .events = POLLIN});
        auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
        timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                              : std::min(timeout, static_cast<int>(std::max<long long>(left, 0)));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents) break;
      now = Clock::now();
      for (size_t i = 0; i < clients.size(); ++i) {
        if (fds[i + 2].revents) readFrom(clients[i]);
        if (now >= clients[i].deadline) clients[i].done = true;
      }
      std::erase_if(clients, [](const Client& c) {
        if (c.done) ::close(c.fd);
        return c.done;
      });
      if (fds[1].revents) accept(clients);
    }
    for (const auto& c : clients) ::close(c.fd);
  }

  int lockFd_ = -1;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace

std::string linux_impl::raiseSocketName(const std::string& name) {
  return fmt::format("tavrin/{}/{}", ::getuid(), core::Sha256Hex(lockFile(name).string()).substr(0, 32));
}

std::unique_ptr<InstanceLock> TakeInstanceLock(const std::string& name) {
  // The lock itself. A file that cannot be made counts like a mutex whose creation failed for another
  // reason than "exists": a first start.
  const fs::path file = lockFile(name);
  (void)core::MakeDirs(file.parent_path());
  int lockFd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lockFd);
    if (err == EWOULDBLOCK) return nullptr;
    lockFd = -1;
  }

  // The raise channel. A name already taken can only be another user's: without it, this instance
  // simply gets no raise requests.
  sockaddr_un addr;
  socklen_t len = lockAddress(name, addr);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    fd = -1;
  }
  bool listening = fd >= 0 && ::listen(fd, SOMAXCONN) == 0;
  return std::make_unique<SocketLock>(lockFd, fd, listening);
}

bool RaiseInstance(const std::string& name, const std::string& /*windowTitle*/) {
  // The lock's name already picks the instance of this mode; its window needs no finding by title.
  sockaddr_un addr;
  socklen_t len = lockAddress(name, addr);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && peerIsUs(fd) &&
      ::send(fd, raiseRequest.data(), raiseRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(raiseRequest.size())) {
    const auto end = Clock::now() + requestLimit;
    while (answer.size() < raiseTaken.size()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{.fd = fd, .events = POLLIN};
      int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      char buf[8];
      ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      answer.append(buf, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return answer == raiseTaken;
}

}  // namespace tavrin::platform
