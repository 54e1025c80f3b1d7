#include "core/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace tavrin::core {

namespace {

constexpr long kBufferSize = 256 * 1024;
constexpr int kPollMillis = 50;  // how often a waiting transfer looks at its context and its stall clock
constexpr std::size_t kIdleHandles = 8;  // multi handles (each with its kept connections) waiting for a request
constexpr std::size_t kOriginsPerHandle = 8;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string methodWord(const std::string& method) {
  // Errors name the method as "Get"/"Head", the way the rest of the journal words them.
  std::string word = method;
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct Transfer {
  CURL* easy = nullptr;
  const HeadFn* onHead = nullptr;
  const ChunkFn* onChunk = nullptr;
  Response response;
  std::string reason;
  bool headDone = false;
  std::optional<Error> abort;  // why a callback stopped the transfer
  Context::Clock::time_point lastData = Context::Clock::now();

  Result<void> deliverHead() {
    headDone = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.status = static_cast<int>(code);
    response.contentLength = length >= 0 ? static_cast<std::int64_t>(length) : -1;
    curl_off_t wait = 0;  // libcurl reads "Retry-After" in both of its forms
    curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &wait);
    response.retryAfter = std::chrono::seconds(wait > 0 ? wait : 0);
    auto why = reason.empty() ? StatusText(response.status) : std::string_view(reason);
    response.statusLine = why.empty() ? std::to_string(code) : fmt::format("{} {}", code, why);
    return *onHead ? (*onHead)(response) : Result<void>{};
  }

  static size_t header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    t->lastData = Context::Clock::now();
    if (line.starts_with("HTTP/")) {  // a new response (after a redirect or an interim 1xx) starts over
      t->response.headers.clear();
      t->reason.clear();
      auto rest = trim(line);
      auto sp = rest.find(' ');
      if (sp != std::string_view::npos) {
        rest = trim(rest.substr(sp + 1));
        auto sp2 = rest.find(' ');
        t->reason = sp2 == std::string_view::npos ? std::string() : std::string(trim(rest.substr(sp2 + 1)));
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    } else if (trim(line).empty() && !t->headDone && t->finalHead()) {
      if (auto r = t->deliverHead(); !r) {
        t->abort = r.error();
        return 0;
      }
    }
    return size * count;
  }

  // Whether the head that just ended is the last one: not an interim 1xx, not a redirect that is followed.
  bool finalHead() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return false;
    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    return !(redirect && !response.Header("Location").empty());
  }

  static size_t write(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    t->lastData = Context::Clock::now();
    if (!t->headDone) {
      if (auto r = t->deliverHead(); !r) {
        t->abort = r.error();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    if (n == 0) return 0;
    if (*t->onChunk) {
      if (auto r = (*t->onChunk)(std::string_view(data, n)); !r) {
        t->abort = r.error();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    return n;
  }
};

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct ShareDeleter {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// "scheme://host:port" of a URL, the key under which connections are kept; empty when it does not parse.
std::string originOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  auto part = [&](CURLUPart which, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK) return std::string();
    std::string out = text;
    curl_free(text);
    return out;
  };
  return fmt::format("{}://{}:{}", part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0), part(CURLUPART_PORT, CURLU_DEFAULT_PORT));
}

}  // namespace

// Connections kept between requests. libcurl keeps them in the connection cache of a multi handle, and
// does not support one connection cache driven by concurrent threads; so a request borrows a multi handle
// from here, drives its transfer on it alone and gives it back afterwards: a connection only ever serves
// one request at a time, and a request takes the handle that last talked to its host. Looked-up host
// names and TLS sessions are shared by every request through a share handle, one lock per kind of data.
// A transfer that ends early (cancelled, stalled, refused by a callback) is removed from its handle
// before the end of its answer, and libcurl closes its connection then, so no later request gets it.
struct HttpClient::Pool {
  struct Slot {
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::vector<std::string> origins;  // hosts it has talked to, the latest last
  };

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::unique_ptr<CURLSH, ShareDeleter> share;
  std::mutex mu;
  std::vector<Slot> idle;  // the latest given back last

  Pool() : share(curl_share_init()) {
    if (!share) return;  // requests then look up names and open TLS sessions on their own
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &unlock);
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // The idle handle that last talked to the origin, else the latest idle one; an empty slot when none.
  Slot take(const std::string& origin) {
    std::lock_guard guard(mu);
    if (idle.empty()) return {};
    auto it = std::find_if(idle.rbegin(), idle.rend(), [&](const Slot& s) {
      return std::find(s.origins.begin(), s.origins.end(), origin) != s.origins.end();
    });
    auto pos = it == idle.rend() ? std::prev(idle.end()) : std::prev(it.base());
    Slot slot = std::move(*pos);
    idle.erase(pos);
    return slot;
  }

  void giveBack(Slot slot, const std::string& origin) {
    std::erase(slot.origins, origin);
    slot.origins.push_back(origin);
    if (slot.origins.size() > kOriginsPerHandle) slot.origins.erase(slot.origins.begin());
    Slot dropped;  // closed outside the lock
    std::lock_guard guard(mu);
    idle.push_back(std::move(slot));
    if (idle.size() > kIdleHandles) {
      dropped = std::move(idle.front());
      idle.erase(idle.begin());
    }
  }
};

Validators Validators::Of(const Response& res) {
  if (res.status != 200) return {};
  Validators v{.etag = res.Header("ETag"), .lastModified = res.Header("Last-Modified")};
  if (!ValidHeaderValue(v.etag)) v.etag.clear();
  if (!ValidHeaderValue(v.lastModified)) v.lastModified.clear();
  return v;
}

void Validators::AddTo(Headers& headers) const {
  if (!etag.empty()) headers.emplace_back("If-None-Match", etag);
  if (!lastModified.empty()) headers.emplace_back("If-Modified-Since", lastModified);
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualFold(key, name)) return value;
  return {};
}

HttpClient::HttpClient(std::chrono::milliseconds timeout, ConnectionReuse reuse) : timeout_(timeout) {
  globalInit();
  if (reuse == ConnectionReuse::On) pool_ = std::make_unique<Pool>();
}

HttpClient::~HttpClient() = default;

Result<Response> HttpClient::Send(const Context& ctx, const Request& request, const HeadFn& onHead, const ChunkFn& onChunk) const {
  auto fail = [&](std::string_view why, ErrorKind kind = ErrorKind::Other) {
    return Fail(Error(fmt::format("{} \"{}\": {}", methodWord(request.method), request.url, why), kind));
  };
  if (auto err = ctx.Err()) return Fail(err->WithText(fmt::format("{} \"{}\": {}", methodWord(request.method), request.url, err->Message())));
  // The value itself stays out of the error: it may be a secret.
  for (const auto& [name, value] : request.headers)
    if (!ValidHeaderValue(value)) return fail(fmt::format("the value of header \"{}\" holds CR, LF or NUL", name));

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("cannot create a transfer");

  Transfer t;
  t.easy = easy.get();
  t.onHead = &onHead;
  t.onChunk = &onChunk;

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    auto* next = curl_slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
    if (!next) return fail("cannot build the request headers");
    headers.release();
    headers.reset(next);
  }

  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    return fail(fmt::format("unsupported method {}", request.method));
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request made over https stays on https: a redirect to http would let anyone on the path answer it
  // (the manifest is the root of every checksum, the launcher's own included).
  const bool secure = EqualFold(std::string_view(request.url).substr(0, 8), "https://");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_blob roots{};
  if (!trustedRoots_.empty()) {
    roots = {.data = const_cast<char*>(trustedRoots_.data()), .len = trustedRoots_.size(), .flags = CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Windows' TLS (Schannel) otherwise fails the handshake whenever a certificate's revocation cannot be
  // checked: networks that block the authorities' revocation servers, HTTPS-scanning antivirus. A
  // certificate known to be revoked still fails. Other TLS libraries ignore the option.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  curl_easy_setopt(e, CURLOPT_USERAGENT, "TavrinPlusLauncher");
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (timeout_.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  if (pool_ && pool_->share) curl_easy_setopt(e, CURLOPT_SHARE, pool_->share.get());

  // Without reuse the handle, and with it the connection, lasts for this request only.
  const std::string origin = pool_ ? originOf(request.url) : std::string();
  Pool::Slot slot = pool_ ? pool_->take(origin) : Pool::Slot{};
  if (!slot.multi) slot.multi.reset(curl_multi_init());
  if (!slot.multi) return fail("cannot create a transfer");
  CURLM* multi = slot.multi.get();

  curl_multi_add_handle(multi, e);
  CURLcode done = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(multi, e);
      return fail(curl_multi_strerror(mc));
    }
    if (t.abort) break;
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
        if (msg->msg == CURLMSG_DONE) done = msg->data.result;
      break;
    }
    if (auto err = ctx.Err()) {
      t.abort = err->WithText(fmt::format("{} \"{}\": {}", methodWord(request.method), request.url, err->Message()));
      break;
    }
    if (request.noDataTimeout.count() > 0 && Context::Clock::now() - t.lastData >= request.noDataTimeout) {
      t.abort = Error(fmt::format("{} \"{}\": no data for {} ms", methodWord(request.method), request.url, request.noDataTimeout.count()),
                      ErrorKind::Stalled);
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
  }
  curl_multi_remove_handle(multi, e);
  if (pool_) pool_->giveBack(std::move(slot), origin);

  if (t.abort) return Fail(*t.abort);
  if (done != CURLE_OK) {
    if (done == CURLE_UNSUPPORTED_PROTOCOL && secure && !t.response.Header("Location").empty())
      return fail(fmt::format("refused the redirect from https to \"{}\"", t.response.Header("Location")));
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(done);
    return fail(why, done == CURLE_OPERATION_TIMEDOUT ? ErrorKind::DeadlineExceeded : ErrorKind::Other);
  }
  if (!t.headDone) {
    if (auto r = t.deliverHead(); !r) return Fail(r.error());
  }
  return t.response;
}

Result<Body> HttpClient::Fetch(const Context& ctx, const Request& request, std::size_t maxBytes, const HeadFn& check) const {
  Body body;
  bool full = false;
  auto onHead = [&](const Response& r) -> Result<void> {
    body.response = r;
    return check ? check(r) : Result<void>{};
  };
  auto onChunk = [&](std::string_view chunk) -> Result<void> {
    std::size_t room = maxBytes - body.data.size();
    if (chunk.size() > room) {
      body.data.append(chunk.substr(0, room));
      body.truncated = true;
      full = true;
      return Fail(Error("body limit reached"));
    }
    body.data.append(chunk);
    return {};
  };
  auto sent = Send(ctx, request, onHead, onChunk);
  if (!sent && !full) return Fail(sent.error());
  return body;
}

bool ValidHeaderValue(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return {};
  }
}

}  // namespace tavrin::core
