/*
 * Serves files from memory over HTTP and misbehaves on request: late, failing, corrupt, stalled or
 * deaf to ranges. Serve() and Script() fill the table of files; handle(), on a worker thread,
 * takes the next reply and a share of the bytes under mu_, then answers without the lock. The body
 * is written piece by piece after handle() has returned. Each wait watches stopping_, so the
 * destructor can end it early.
 */
#include "support/package_server.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include <fmt/format.h>

namespace tavrin::testing {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The N of "bytes=N-", or -1 when the header is absent or of another form.
std::int64_t rangeStart(const std::string& header) {
  if (!header.starts_with("bytes=") || !header.ends_with("-")) return -1;
  // Cuts off "bytes=" and the final dash: "bytes=5-" has 8 characters, which leaves 1, the "5".
  // "bytes=-" leaves nothing and is refused below.
  std::string digits = header.substr(6, header.size() - 7);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  // Too many digits give the largest 64-bit value, which handle() then answers with 416.
  return std::strtoll(digits.c_str(), nullptr, 10);
}

// The server's worker pool, handed every accepted connection to serve until it is closed; it lets the
// server count connections and hold each one back before it is served.
class ConnectionQueue : public httplib::TaskQueue {
 public:
  ConnectionQueue(std::function<void()> accepted, std::function<void()> before, std::function<void()> closed)
      : pool_(CPPHTTPLIB_THREAD_POOL_COUNT), accepted_(std::move(accepted)), before_(std::move(before)),
        closed_(std::move(closed)) {}
  void enqueue(std::function<void()> serve) override {
    // Counted before a worker is free, so waiting connections are included.
    accepted_();
    pool_.enqueue([this, serve = std::move(serve)] {
      // The delay runs on the worker, so accepting further connections is not held up.
      before_();
      serve();
      closed_();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::function<void()> accepted_, before_, closed_;
};

}  // namespace

PackageServer::PackageServer(Link link) : link_(link) {
  auto& raw = server_.Raw();
  // As web servers do on kept connections: a small answer written in two parts (head, then body) is not
  // held back until the client acknowledges the first.
  raw.set_tcp_nodelay(true);
  // httplib takes ownership of the returned queue.
  raw.new_task_queue = [this] {
    return new ConnectionQueue(
        [this] {
          std::lock_guard lock(mu_);
          ++connections_;
        },
        [this] { pause(link_.connectDelay); },
        [this] {
          std::lock_guard lock(mu_);
          ++closed_;
        });
  };
  // A kept connection serves any number of requests, unless every answer closes it.
  raw.set_keep_alive_max_count(link_.closeEachAnswer ? 1 : 100000);
  raw.set_keep_alive_timeout(link_.keepAlive.count());
  raw.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  // Comes last: the settings and the handler have to be in place before requests arrive.
  server_.Start();
}

PackageServer::~PackageServer() {
  {
    // Setting the flag under the lock keeps a waiter from missing the wake-up between its check
    // and its sleep. Stop() follows the wake-up, since it would otherwise wait for sleeping
    // workers.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopped_.notify_all();
  server_.Stop();
}

void PackageServer::Serve(const std::string& path, std::string bytes, Reply normal) {
  std::lock_guard lock(mu_);
  auto& f = files_[path];
  // Has to precede the move of `bytes` below. Equal contents give an equal tag, so serving the
  // same bytes again still allows a 304.
  f.etag = fmt::format("\"{:016x}-{}\"", std::hash<std::string>{}(bytes), bytes.size());
  // Shared, so an answer under way keeps its old bytes when the path is served anew.
  f.bytes = std::make_shared<const std::string>(std::move(bytes));
  f.normal = normal;
}

void PackageServer::Script(const std::string& path, std::vector<Reply> first) {
  std::lock_guard lock(mu_);
  // Creates the entry if needed, so a script may come before Serve(). Until there are bytes,
  // requests get 404 and use up none of the script.
  auto& script = files_[path].script;
  script.insert(script.end(), first.begin(), first.end());
}

void PackageServer::FailFirst(const std::string& path, int count, int status) {
  // `count` must not be negative, as the cast would turn it into a huge size.
  Script(path, std::vector<Reply>(static_cast<std::size_t>(count), Reply{.status = status}));
}

int PackageServer::Requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(path);
  return it == files_.end() ? 0 : static_cast<int>(it->second.log.size());
}

int PackageServer::TotalRequests() const {
  std::lock_guard lock(mu_);
  return total_;
}

int PackageServer::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

int PackageServer::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void PackageServer::pause(std::chrono::milliseconds duration) {
  if (duration <= std::chrono::milliseconds::zero()) return;
  std::unique_lock lock(mu_);
  // Waiting releases mu_, so other requests go on meanwhile.
  stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

std::vector<Seen> PackageServer::Log(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(path);
  return it == files_.end() ? std::vector<Seen>{} : it->second.log;
}

void PackageServer::handle(const httplib::Request& req, httplib::Response& res) {
  pause(link_.headDelay);
  Reply reply;
  std::shared_ptr<const std::string> bytes;
  std::string etag;
  const std::string range = req.get_header_value("Range");
  const std::string ifNoneMatch = req.get_header_value("If-None-Match");
  {
    std::lock_guard lock(mu_);
    ++total_;
    auto it = files_.find(req.path);
    // Such a request counts in the total but is not logged for the path.
    if (it == files_.end() || !it->second.bytes) {
      res.status = 404;
      return;
    }
    File& f = it->second;
    f.log.push_back({range, req.get_header_value("Cache-Control"), ifNoneMatch, std::chrono::steady_clock::now()});
    if (!f.script.empty()) {
      reply = f.script.front();
      f.script.pop_front();
    } else {
      reply = f.normal;
    }
    bytes = f.bytes;
    etag = f.etag;
  }
  // The server answers ranges itself here, so that it can also ignore them.
  const_cast<httplib::Request&>(req).ranges.clear();

  // 0 means a normal answer; any other status goes out without body or ETag.
  if (reply.status != 0) {
    res.status = reply.status;
    if (!reply.retryAfter.empty()) res.set_header("Retry-After", reply.retryAfter);
    return;
  }
  if (!ifNoneMatch.empty() && ifNoneMatch == etag) {
    res.status = 304;
    res.set_header("ETag", etag);
    return;
  }
  res.set_header("ETag", etag);
  const auto size = static_cast<std::int64_t>(bytes->size());
  std::int64_t start = reply.ignoreRange ? -1 : rangeStart(range);
  if (start >= size) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  if (start >= 0) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" +
                                        std::to_string(size));
  } else {
    res.status = 200;
    start = 0;
  }

  // Writes the next piece of the body at position `sent` (counted from `start`), as the reply asks.
  const auto length = static_cast<std::size_t>(size - start);
  // Captures copies, above all the share of the bytes, because it runs after handle() has
  // returned.
  auto produce = [this, bytes, reply, start, length](std::size_t sent, httplib::DataSink& sink) {
    if (reply.stallAfter >= 0 && static_cast<std::int64_t>(sent) >= reply.stallAfter) {
      std::unique_lock lock(mu_);
      stopped_.wait_for(lock, reply.stallFor, [this] { return stopping_; });
      return false;  // drop the connection
    }
    if (sent >= length) {
      sink.done();
      return true;
    }
    std::size_t n = std::min(kChunk, length - sent);
    // Ends the piece exactly at the stall point: with stallAfter 100000 the pieces are 65536 and
    // 34464 bytes, and the next call stalls.
    if (reply.stallAfter >= 0) n = std::min(n, static_cast<std::size_t>(reply.stallAfter) - sent);
    std::string chunk = bytes->substr(static_cast<std::size_t>(start) + sent, n);
    // Flips the first byte sent, which in a range is the one at `start`. The length stays right,
    // so only a check of the contents notices.
    if (reply.corrupt && sent == 0) chunk[0] = static_cast<char>(~chunk[0]);
    return sink.write(chunk.data(), chunk.size());
  };
  if (reply.noLength) {
    // Sends no total size, so the end is known only from sink.done().
    res.set_chunked_content_provider("application/zip", produce);
  } else {
    res.set_content_provider(length, "application/zip",
                             [produce](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return produce(offset, sink);
                             });
  }
}

}  // namespace tavrin::testing
