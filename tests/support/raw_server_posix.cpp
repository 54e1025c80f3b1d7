/*
 * Listens on a loopback port and lets a background thread serve one connection: accept, one read,
 * write the answer, close. The destructor shuts the listening socket down to wake a pending
 * accept, joins the thread and closes the socket last.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/raw_server.hpp"

namespace tavrin::testing {

RawServer::RawServer(std::string answer) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  socket_ = fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 1);
  // The zeroed address asked for port 0, so the system chose one; getsockname reads it back for
  // URL().
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::jthread([fd, answer = std::move(answer)] {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    [[maybe_unused]] auto got = ::read(c, buf, sizeof buf);
    [[maybe_unused]] auto sent = ::write(c, answer.data(), answer.size());
    ::close(c);
  });
}

RawServer::~RawServer() {
  int fd = static_cast<int>(socket_);
  ::shutdown(fd, SHUT_RDWR);
  // Assigning an empty jthread joins the old one. The descriptor closes only afterwards, so its
  // number cannot be reused while the thread may still call accept on it.
  thread_ = {};
  ::close(fd);
}

}  // namespace tavrin::testing
