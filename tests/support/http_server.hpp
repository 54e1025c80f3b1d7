#pragma once
// A real HTTP server on 127.0.0.1 with a system-chosen port, running on its own thread for the life of
// the object. Tests register handlers on Raw() before calling Start(). Every answer closes its connection
// ("Connection: close"): a connection that a client keeps would hold up Stop() until the server's
// keep-alive time runs out. HttpsServer (when the library has TLS) is the same over TLS.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tavrin::testing {

template <class Server>
class BasicHttpServer {
 public:
  template <class... Args>
  explicit BasicHttpServer(Args&&... args) : server_(std::forward<Args>(args)...) {
    server_.set_keep_alive_max_count(1);
  }
  ~BasicHttpServer() { Stop(); }
  BasicHttpServer(const BasicHttpServer&) = delete;
  BasicHttpServer& operator=(const BasicHttpServer&) = delete;

  Server& Raw() { return server_; }

  // Binds, starts serving and returns once the server accepts connections.
  void Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void Stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" (https for the TLS server) followed by the path, which starts with "/".
  std::string URL(const std::string& path = "/") const {
    return std::string(std::is_same_v<Server, httplib::Server> ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  Server server_;
  std::thread thread_;
  int port_ = 0;
};

using HttpServer = BasicHttpServer<httplib::Server>;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// Built with the certificate and key it presents (see support/certificate.hpp).
using HttpsServer = BasicHttpServer<httplib::SSLServer>;
#endif

}  // namespace tavrin::testing
