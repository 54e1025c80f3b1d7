#pragma once
// A fake package server: a real HTTP server on 127.0.0.1 (system-chosen port) that serves files from
// memory and misbehaves on request, the way real mirrors do. Each file has a normal way of answering and
// an optional script of answers for its first requests. Every request is counted and its Range and
// Cache-Control headers are recorded.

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
};

class PackageServer {
 public:
  PackageServer();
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
  std::vector<Seen> Log(const std::string& path) const;

  std::string URL(const std::string& path) const { return server_.URL(path); }

 private:
  struct File {
    std::shared_ptr<const std::string> bytes;
    Reply normal;
    std::deque<Reply> script;
    std::vector<Seen> log;
  };
  void handle(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mu_;
  std::condition_variable stopped_;  // wakes stalled answers when the server goes down
  bool stopping_ = false;
  std::map<std::string, File> files_;
  int total_ = 0;
  HttpServer server_;
};

}  // namespace tavrin::testing
