#pragma once
// A server on 127.0.0.1 that answers one connection with fixed bytes, whatever was asked: for answers
// that a real HTTP server never writes (status lines without a reason, broken heads).

#include <cstdint>
#include <string>
#include <thread>

namespace tavrin::testing {

class RawServer {
 public:
  explicit RawServer(std::string answer);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::intptr_t socket_ = -1;
  int port_ = 0;
  std::jthread thread_;
};

}  // namespace tavrin::testing
