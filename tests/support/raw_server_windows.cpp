/*
 * The Winsock form of the one-answer server: the constructor binds a loopback port and a thread
 * accepts one client, receives once, sends the fixed bytes and closes. Winsock is started before
 * the first socket call and released after the thread has ended.
 */
#include <winsock2.h>

#include "support/raw_server.hpp"

namespace tavrin::testing {

RawServer::RawServer(std::string answer) {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  socket_ = static_cast<std::intptr_t>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(s, 1);
  // Binding to port 0 left the choice to the system, so the real port is known only after
  // getsockname.
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::jthread([s, answer = std::move(answer)] {
    SOCKET c = ::accept(s, nullptr, nullptr);
    if (c == INVALID_SOCKET) return;
    char buf[4096];
    ::recv(c, buf, sizeof buf, 0);
    ::send(c, answer.data(), static_cast<int>(answer.size()), 0);
    ::shutdown(c, SD_SEND);
    ::closesocket(c);
  });
}

RawServer::~RawServer() {
  auto s = static_cast<SOCKET>(socket_);
  // Closing the listening socket ends a pending accept.
  ::closesocket(s);
  // Joins the thread, which must be done with its socket calls before WSACleanup.
  thread_ = {};
  ::WSACleanup();
}

}  // namespace tavrin::testing
