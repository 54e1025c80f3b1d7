#pragma once
// A fake package server: a real HTTP server on 127.0.0.1 (system-chosen port) that serves files from
// memory and misbehaves on request, the way real mirrors do. Each file has a normal way of answering and
// an optional script of answers for its first requests. As web servers do, every whole answer carries an
// "ETag" of the file's bytes, and a request whose "If-None-Match" names the current one gets 304 without a
// body. Every request is counted and its Range, Cache-Control and If-None-Match headers are recorded; so is every connection the server accepts. A link setting makes it
// stand in for a distant server: a delay on every new connection and on every response head. Unlike the
// plain HttpServer it keeps connections open for the next request, so a client that keeps one should go
// before the server does: the server's stop waits for such a connection up to its keep-alive time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.hpp"

namespace tavrin::testing {

// How one request is answered.
struct Reply {
  int status = 0;            // non-zero: answer with this status and no body (404, 500, 304, ...)
  std::string retryAfter;    // with a status: sent as "Retry-After" ("120", or an HTTP date)
  bool noLength = false;     // stream the body chunked, without Content-Length
  bool ignoreRange = false;  // answer 200 with the whole file even when a Range was asked
  bool corrupt = false;      // flip the bits of the first byte sent
  // Send this many body bytes, then nothing more for `stallFor`, then drop the connection; -1: no stall.
  std::int64_t stallAfter = -1;
  std::chrono::milliseconds stallFor{3000};
};

// A request as the server saw it.
struct Seen {
  std::string range;         // the Range header, "" when absent
  std::string cacheControl;  // the Cache-Control header, "" when absent
  std::string ifNoneMatch;   // the If-None-Match header, "" when absent
  std::chrono::steady_clock::time_point at;  // when it arrived
};

// How the server behaves as a peer on the network.
struct Link {
  // Before anything is read from a new connection: the TCP and TLS handshakes of a distant server.
  std::chrono::milliseconds connectDelay{0};
  // Before every response head: the round trip of a request.
  std::chrono::milliseconds headDelay{0};
  // Close the connection after every answer ("Connection: close") instead of keeping it for the next.
  bool closeEachAnswer = false;
  // How long a kept connection may wait for its next request before the server closes it, unannounced.
  std::chrono::seconds keepAlive{5};
};

class PackageServer {
 public:
  explicit PackageServer(Link link = {});
  ~PackageServer();
  PackageServer(const PackageServer&) = delete;
  PackageServer& operator=(const PackageServer&) = delete;

  // Serves `bytes` at `path` ("/a.zip"), answered as `normal` once the script is used up. A Range request
  // "bytes=N-" gets 206 with the rest, or 416 when N is at or past the end.
  void Serve(const std::string& path, std::string bytes, Reply normal = {});
  // The next requests for `path` are answered by these replies, in order.
  void Script(const std::string& path, std::vector<Reply> first);
  // The first `count` requests for `path` answer with `status`.
  void FailFirst(const std::string& path, int count, int status = 503);

  int Requests(const std::string& path) const;
  int TotalRequests() const;
  // Connections accepted so far, and of them those that the server has closed.
  int Connections() const;
  int Closed() const;
  std::vector<Seen> Log(const std::string& path) const;

  std::string URL(const std::string& path) const { return server_.URL(path); }

 private:
  struct File {
    std::shared_ptr<const std::string> bytes;
    std::string etag;
    Reply normal;
    std::deque<Reply> script;
    std::vector<Seen> log;
  };
  void handle(const httplib::Request& req, httplib::Response& res);
  // Waits for the duration or until the server goes down.
  void pause(std::chrono::milliseconds duration);

  const Link link_;
  mutable std::mutex mu_;
  std::condition_variable stopped_;  // wakes stalled answers when the server goes down
  bool stopping_ = false;
  std::map<std::string, File> files_;
  int total_ = 0;
  int connections_ = 0;
  int closed_ = 0;
  HttpServer server_;
};

}  // namespace tavrin::testing
