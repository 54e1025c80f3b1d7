#pragma once
// The HTTP client: GET and HEAD over libcurl, with request headers, the body streamed to a callback,
// an overall per-request time-out, the context's deadline and cancellation, and a no-data time-out.
// One client may be shared by any number of tasks; every request runs on the calling thread. The client
// keeps connections alive and reuses them for later requests to the same host, and shares looked-up
// host names and TLS sessions between all of its requests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace tavrin::core {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // "GET" or "HEAD"
  std::string url;
  Headers headers;
  // Longest time the transfer may receive no data before it fails with ErrorKind::Stalled; 0 = no limit.
  std::chrono::milliseconds noDataTimeout{0};
};

struct Response {
  int status = 0;
  std::string statusLine;     // code and reason, "404 Not Found" (the standard reason where none is sent)
  std::int64_t contentLength = -1;  // -1 when the length is unknown
  Headers headers;            // of the final response, names as sent
  // The wait that a "Retry-After" header asks for (delay seconds or an HTTP date); 0 when there is none,
  // it cannot be read or it lies in the past.
  std::chrono::seconds retryAfter{0};

  // The first value of a header, matched without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
};

// What a server said identifies an answer it gave ("ETag", "Last-Modified"), so that the next request can
// ask whether it changed: a 304 answer means the kept copy still stands.
struct Validators {
  std::string etag;
  std::string lastModified;

  // Those of a 200 answer; none of a value that could not be sent back.
  static Validators Of(const Response& res);
  bool Empty() const { return etag.empty() && lastModified.empty(); }
  // Adds "If-None-Match" and "If-Modified-Since" for those present.
  void AddTo(Headers& headers) const;
  bool operator==(const Validators&) const = default;
};

// Called once the final response's status and headers are in, before any body byte; an error aborts the
// transfer and becomes the request's result.
using HeadFn = std::function<Result<void>(const Response&)>;
// Called for every chunk of the body; an error aborts the transfer and becomes the request's result.
using ChunkFn = std::function<Result<void>(std::string_view)>;

struct Body {
  Response response;
  std::string data;
  bool truncated = false;  // the body was longer than the limit and was cut there
};

// Whether a client keeps connections for later requests. Off opens a new connection for every request
// and closes it after the answer; only measurements that compare both ways use it.
enum class ConnectionReuse { On, Off };

class HttpClient {
 public:
  // timeout: overall limit per request, body included; 0 = none.
  explicit HttpClient(std::chrono::milliseconds timeout = std::chrono::milliseconds{0},
                      ConnectionReuse reuse = ConnectionReuse::On);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and streams the body. Transport errors read "<Method> "<url>": <reason>"; a
  // cancelled context or a passed deadline gives an error of that kind. A header value that fails
  // ValidHeaderValue is refused before anything is sent. Redirects are followed, except from https to
  // any other scheme: that fails.
  Result<Response> Send(const Context& ctx, const Request& request, const HeadFn& onHead, const ChunkFn& onChunk) const;

  // Sends the request and keeps at most maxBytes of the body (the rest is not read). `check`, when given,
  // sees the response head first; its error ends the request before any of the body is read. Without it
  // any status is returned.
  Result<Body> Fetch(const Context& ctx, const Request& request, std::size_t maxBytes, const HeadFn& check = nullptr) const;

  std::chrono::milliseconds Timeout() const { return timeout_; }

  // Servers are verified against the certificate authorities in this PEM text instead of the system's
  // (a site with an authority of its own; tests). Call it before the first request.
  void TrustOnly(std::string pemCertificates) { trustedRoots_ = std::move(pemCertificates); }

 private:
  struct Pool;
  std::chrono::milliseconds timeout_;
  std::string trustedRoots_;  // empty: the system's authorities
  std::unique_ptr<Pool> pool_;  // kept connections and shared caches; null when reuse is off
};

// Whether a header value can be sent: it holds no CR, LF or NUL, which would end the header line and let
// the rest of the value become headers of its own.
bool ValidHeaderValue(std::string_view value);

// The standard reason phrase of a status code ("Not Found"), empty for an unknown code.
std::string_view StatusText(int code);

}  // namespace tavrin::core
