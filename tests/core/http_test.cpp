/*
 * Runs HttpClient against local test servers and checks what comes back: status line, headers,
 * body, error kind and message, and the number of connections a server saw. Send hands the
 * response head to one callback and then the body to another in chunks, while Fetch gathers the
 * body up to a byte limit; an error returned from a callback ends the transfer and becomes the
 * result. The fixture tests share a set of small routes, two of which stall on purpose so that
 * cancelling and timeouts have something to end. The later tests count connections: a body read to
 * its end leaves a connection for the next request, a transfer broken off does not.
 */
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include <fmt/chrono.h>

#include "support/http_server.hpp"
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include "support/certificate.hpp"
#endif
#include "support/package_server.hpp"
#include "support/raw_server.hpp"
#include "support/wait.hpp"

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// GoogleTest builds a new fixture object for each test, so the server, the client and its kept
// connections start fresh and nothing carries over between tests.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.Raw();
    s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      // Sends the request's own X-Ask back, so that a test can tell from the response alone that
      // its header reached the server.
      res.set_header("X-Echo", req.get_header_value("X-Ask"));
      res.set_content("hello world", "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    s.Get("/teapot", [](const httplib::Request&, httplib::Response& res) { res.status = 418; });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    // 503 with the "Retry-After" value given as ?after=, none when it is absent.
    s.Get("/busy", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 503;
      if (req.has_param("after")) res.set_header("Retry-After", req.get_param_value("after"));
    });
    // Streams without a length: one byte, then silence until the client goes away.
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        // The offset counts the bytes written so far: the first call sees 0 and sends "x", the
        // next sees 1 and falls through to the wait.
        if (offset == 0) return sink.write("x", 1);
        // At most 200 x 10 ms, about 2 s. That is longer than the 1 s bounds and 200 ms timeouts
        // in the tests, so a transfer that ends in time was ended by the client and not by this
        // loop running out.
        for (int i = 0; i < 200 && !stopping; ++i) std::this_thread::sleep_for(10ms);
        return false;
      });
    });
    // A 404 whose head comes at once and whose body never does.
    s.Get("/stalled-404", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink&) {
        for (int i = 0; i < 200 && !stopping; ++i) std::this_thread::sleep_for(10ms);
        return false;
      });
    });
    server.Start();
  }
  void TearDown() override {
    // Must come before Stop: a handler still asleep in /slow or /stalled-404 then leaves its loop
    // within about 10 ms instead of using up its 2 s.
    stopping = true;
    server.Stop();
  }

  // Set by the test thread and read by the server's handlers, hence atomic. It is declared ahead
  // of the server because members are destroyed in reverse order, so the handlers never outlive
  // it.
  std::atomic<bool> stopping{false};
  testing::HttpServer server;
  // Far above the other limits used with this client, so a test that expects a quick end cannot
  // pass through this timeout.
  HttpClient client{10s};
};

TEST_F(HttpClientTest, StreamsBodyWithStatusLengthAndHeaders) {
  Response head;
  std::string body;
  auto r = client.Send(Context::Background(), {.url = server.URL("/hello"), .headers = {{"X-Ask", "42"}}},
                       [&](const Response& res) -> Result<void> {
                         // Copied so that it can be examined once Send has returned. The empty
                         // Result tells the client to go on to the body.
                         head = res;
                         return {};
                       },
                       [&](std::string_view chunk) -> Result<void> {
                         // A body may arrive in several pieces, so they are joined before
                         // comparing.
                         body.append(chunk);
                         return {};
                       });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.statusLine, "200 OK");
  EXPECT_EQ(head.contentLength, 11);
  // The server set "X-Echo"; finding it in lower case shows that header lookup ignores case.
  EXPECT_EQ(head.Header("x-echo"), "42");
  EXPECT_EQ(body, "hello world");
}

// A line break inside a value would end the header line and let the rest pass as a header of its
// own, so the whole request is refused before anything is sent.
TEST_F(HttpClientTest, HeaderValueWithLineBreakOrNulIsRefusedUnsent) {
  std::atomic<int> seen{0};
  server.Raw().set_logger([&](const httplib::Request&, const httplib::Response&) { ++seen; });
  // The last value needs its length of 7: built from the literal alone, the string would stop at
  // the NUL and hold just "s3".
  for (std::string value : {std::string("s3cret\r\nX-Evil: 1"), std::string("s3cret\nX"), std::string("s3cret\rX"), std::string("s3\0cret", 7)}) {
    auto r = client.Fetch(Context::Background(), {.url = server.URL("/hello"), .headers = {{"Authorization", "Bearer " + value}}}, 1 << 20);
    ASSERT_FALSE(r);
    // The exact comparison also proves that the message names the header without repeating its
    // value, which here is a credential.
    EXPECT_EQ(r.error().Message(), fmt::format("Get \"{}\": the value of header \"Authorization\" holds CR, LF or NUL", server.URL("/hello")));
  }
  // Spaces and tabs are legal inside a value, so the check must not catch them.
  auto ok = client.Fetch(Context::Background(), {.url = server.URL("/hello"), .headers = {{"Authorization", "Bearer s3 cret\t!"}}}, 1 << 20);
  ASSERT_TRUE(ok) << ok.error().Message();
  // The server's logger runs just after its answer has gone out.
  EXPECT_TRUE(testing::WaitUntil([&] { return seen == 1; }));
  EXPECT_EQ(seen, 1) << "only the clean request reached the server";
}

// An HTTP error status is still a successful Result; only a failed transfer gives an error. For
// the redirect, the status and body are those of the final answer.
TEST_F(HttpClientTest, StatusLinesAndRedirects) {
  struct Case {
    std::string path, method;
    int status;
    std::string line;
    std::string body;
  };
  for (const auto& c : {Case{"/missing", "GET", 404, "404 Not Found", "nope"}, Case{"/teapot", "GET", 418, "418 I'm a teapot", ""},
                        Case{"/redirect", "GET", 200, "200 OK", "hello world"}, Case{"/hello", "HEAD", 200, "200 OK", ""}}) {
    auto r = client.Fetch(Context::Background(), {.method = c.method, .url = server.URL(c.path)}, 1 << 20);
    ASSERT_TRUE(r) << c.path << ": " << r.error().Message();
    EXPECT_EQ(r->response.status, c.status) << c.path;
    EXPECT_EQ(r->response.statusLine, c.line) << c.path;
    EXPECT_EQ(r->data, c.body) << c.path;
  }
}

TEST_F(HttpClientTest, RetryAfterInSecondsOrAsADate) {
  // Builds the date form of Retry-After, counted in whole seconds from now and always in GMT.
  auto httpDate = [](std::chrono::seconds fromNow) {
    return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", fmt::gmtime(std::time(nullptr) + fromNow.count()));
  };
  struct Case {
    std::string after;  // "-": no header
    std::chrono::seconds least, most;
  };
  // Missing, unreadable and past values all give zero. The dates are made before the first
  // request, so one an hour ahead has shrunk a little when its answer is read: 3590 to 3600 s
  // leaves 10 s for that.
  for (const auto& c : {Case{"-", 0s, 0s}, Case{"7", 7s, 7s}, Case{"0", 0s, 0s}, Case{"soon", 0s, 0s},
                        Case{httpDate(1h), 3590s, 3600s}, Case{httpDate(-1h), 0s, 0s}}) {
    std::string url = server.URL("/busy");
    // A date holds spaces and a comma, which have to be encoded to survive in a query string.
    if (c.after != "-") url += "?after=" + httplib::detail::encode_query_param(c.after);
    auto r = client.Fetch(Context::Background(), {.url = url}, 100);
    ASSERT_TRUE(r) << c.after << ": " << r.error().Message();
    EXPECT_EQ(r->response.status, 503);
    EXPECT_GE(r->response.retryAfter, c.least) << c.after;
    EXPECT_LE(r->response.retryAfter, c.most) << c.after;
  }
}

// Reaching the limit is not an error: of the 11 bytes of "hello world" the first 5 are kept, and
// the truncated flag tells the caller that more existed.
TEST_F(HttpClientTest, FetchCutsTheBodyAtTheLimit) {
  auto r = client.Fetch(Context::Background(), {.url = server.URL("/hello")}, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data, "hello");
  EXPECT_TRUE(r->truncated);
}

TEST_F(HttpClientTest, FetchCheckSeesTheHeadBeforeAnyBody) {
  // A check that refuses the head must not wait for a body that does not come.
  auto start = std::chrono::steady_clock::now();
  auto r = client.Fetch(Context::Background(), {.url = server.URL("/stalled-404")}, 1 << 20,
                        [](const Response& res) -> Result<void> { return Fail(Error("refused " + res.statusLine)); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "refused 404 Not Found");
  // The route holds its body back for about 2 s, so ending within 1 s shows that the check ran on
  // the head alone.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(HttpClientTest, ChunkErrorAbortsAndIsReturned) {
  // The head callback may be null. The error of the chunk callback has to come back unchanged,
  // without the method and URL that transport errors carry.
  auto r = client.Send(Context::Background(), {.url = server.URL("/hello")}, nullptr,
                       [](std::string_view) -> Result<void> { return Fail(Error("disk full")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "disk full");
}

TEST_F(HttpClientTest, CancelStopsASlowTransferWithinASecond) {
  auto ctx = Context::Background().WithCancel();
  std::atomic<bool> gotByte{false};
  // Waits for the first byte so that the cancel hits a transfer already under way, not one still
  // connecting. The thread is declared after ctx and gotByte, so it is joined before they are
  // destroyed.
  std::jthread canceller([&] {
    while (!gotByte) std::this_thread::sleep_for(1ms);
    ctx.Cancel();
  });
  auto start = Clock::now();
  auto r = client.Send(ctx, {.url = server.URL("/slow")}, nullptr, [&](std::string_view) -> Result<void> {
    gotByte = true;
    return {};
  });
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::Cancelled)) << r.error().Message();
  EXPECT_LT(took, 1s);
}

// Three separate limits end the same endless response. The context's deadline and the client's own
// timeout both report DeadlineExceeded, while silence on the connection reports Stalled, so
// callers can tell a slow transfer from a dead one.
TEST_F(HttpClientTest, DeadlineNoDataAndClientTimeoutEndASlowTransfer) {
  auto deadline = client.Send(Context::Background().WithTimeout(200ms), {.url = server.URL("/slow")}, nullptr, nullptr);
  ASSERT_FALSE(deadline);
  EXPECT_TRUE(deadline.error().Is(ErrorKind::DeadlineExceeded)) << deadline.error().Message();

  // The single byte arrives, then 200 ms pass without another. The context has no deadline and the
  // client allows 10 s, so only the silence can end this one.
  auto stalled = client.Send(Context::Background(), {.url = server.URL("/slow"), .noDataTimeout = 200ms}, nullptr, nullptr);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().Is(ErrorKind::Stalled)) << stalled.error().Message();

  HttpClient quick{200ms};
  auto timedOut = quick.Send(Context::Background(), {.url = server.URL("/slow")}, nullptr, nullptr);
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().Is(ErrorKind::DeadlineExceeded)) << timedOut.error().Message();
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// A request over https follows redirects only to https: the answer to one that leaves it could come from
// anyone on the path. The http server must not even be asked.
TEST(HttpRedirects, FromHttpsOnlyToHttps) {
  testing::SelfSignedCertificate identity;
  testing::HttpsServer tls(identity.Cert(), identity.Key());
  testing::HttpServer plain;
  std::atomic<int> plainRequests{0};
  plain.Raw().Get("/manifest.json", [&](const httplib::Request&, httplib::Response& res) {
    ++plainRequests;
    res.set_content("from http", "application/json");
  });
  plain.Start();
  tls.Raw().Get("/manifest.json", [](const httplib::Request&, httplib::Response& res) { res.set_content("from https", "application/json"); });
  // The target is put together when a request comes in, not here, because tls has not been started
  // yet.
  tls.Raw().Get("/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.URL("/manifest.json"), 301); });
  tls.Raw().Get("/to-http", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.URL("/manifest.json"), 301); });
  // Two hops, https to https to http: the rule must hold at each redirect, not just the first.
  tls.Raw().Get("/to-http-later", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.URL("/to-http"), 302); });
  tls.Start();
  HttpClient client{10s};
  // The certificate is self-signed, so the client has to be told to accept it before any of the
  // https requests can succeed.
  client.TrustOnly(identity.Pem());

  struct Case {
    std::string path;
    std::string body;  // "" when the request must fail
  };
  for (const auto& c : {Case{"/manifest.json", "from https"}, Case{"/moved", "from https"}, Case{"/to-http", ""},
                        Case{"/to-http-later", ""}}) {
    SCOPED_TRACE(c.path);
    auto r = client.Fetch(Context::Background(), {.url = tls.URL(c.path)}, 1 << 20);
    if (!c.body.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->data, c.body);
      continue;
    }
    ASSERT_FALSE(r) << r->data;
    // The message names the URL first asked for, even when a later hop was refused, together with
    // the http target.
    EXPECT_EQ(r.error().Message(),
              fmt::format("Get \"{}\": refused the redirect from https to \"{}\"", tls.URL(c.path), plain.URL("/manifest.json")));
  }
  // Zero shows that the redirect was refused before contacting the http server, not after reading
  // its answer.
  EXPECT_EQ(plainRequests, 0);
}
#endif

TEST(HttpClientStatusLine, StandardReasonWhereNoneIsSent) {
  // HTTP/2 sends no reason phrase at all; an HTTP/1.1 line without one takes the same path.
  testing::RawServer server("HTTP/1.1 404\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  HttpClient client{5s};
  auto r = client.Fetch(Context::Background(), {.url = server.URL()}, 100);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->response.statusLine, "404 Not Found");
  EXPECT_EQ(r->response.contentLength, 0);
  EXPECT_EQ(StatusText(416), "Requested Range Not Satisfiable");
  // An unknown code gives an empty text, not an error.
  EXPECT_EQ(StatusText(799), "");
}

TEST(HttpClientOffline, TransportErrorNamesMethodAndURL) {
  HttpClient client{2s};
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
  // without any outside network.
  auto r = client.Fetch(Context::Background(), {.url = "http://127.0.0.1:1/x"}, 10);
  ASSERT_FALSE(r);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The rest of the message comes from the transport and is left open.
  EXPECT_EQ(r.error().Message().rfind("Get \"http://127.0.0.1:1/x\": ", 0), 0u) << r.error().Message();
}

// ---- Kept connections ------------------------------------------------------------------------------

// Bytes that differ at every position, so that a body cut short or shifted shows.
std::string payload(std::size_t size, std::uint32_t seed) {
  std::string s(size, '\0');
  // A xorshift generator started at zero would stay at zero, so the lowest bit is forced on. An
  // even seed therefore gives the same bytes as the odd one after it: 2 and 3 both start from 3.
  std::uint32_t x = seed | 1u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// "ok" when a request for the path answers 200 with exactly the expected body (none for HEAD); else
// what went wrong.
std::string check(const HttpClient& client, const testing::PackageServer& server, const std::string& path,
                  const std::string& want, const std::string& method = "GET") {
  // 64 MiB is well above the largest body served here, 4 MiB, so the limit never cuts one short.
  auto r = client.Fetch(Context::Background(), {.method = method, .url = server.URL(path)}, 64 << 20);
  if (!r) return "error: " + r.error().Message();
  if (r->response.status != 200) return "status: " + r->response.statusLine;
  // One arm is a temporary, so the expression yields a new string even for GET, and the reference
  // keeps it alive until the function returns.
  const std::string& expected = method == "HEAD" ? std::string() : want;
  // Reports the size only, since the bodies are binary and may be megabytes long.
  return r->data == expected ? "ok" : fmt::format("wrong body of {} bytes", r->data.size());
}

TEST(HttpConnections, KeptPerHostUnlessTheServerOrTheClientCloses) {
  struct Case {
    std::string name;
    ConnectionReuse reuse;
    testing::Link link;
    int connections;  // per server, after three requests to each
  };
  for (const auto& c : {Case{"kept", ConnectionReuse::On, {}, 1},
                        Case{"server closes after each answer", ConnectionReuse::On, {.closeEachAnswer = true}, 3},
                        Case{"server drops idle connections", ConnectionReuse::On, {.keepAlive = 1s}, 3},
                        Case{"reuse off", ConnectionReuse::Off, {}, 3}}) {
    testing::PackageServer a(c.link), b(c.link);
    const std::string one = payload(300 * 1024, 1), two = payload(1000, 2);
    a.Serve("/one", one);
    b.Serve("/two", two);
    HttpClient client(10s, c.reuse);
    for (int i = 0; i < 3; ++i) {
      // The second request to the first server is a HEAD, whose answer has no body. The GET after
      // it shows that the kept connection is still in step.
      EXPECT_EQ(check(client, a, "/one", one, i == 1 ? "HEAD" : "GET"), "ok") << c.name << " " << i;
      EXPECT_EQ(check(client, b, "/two", two), "ok") << c.name << " " << i;
      if (c.link.keepAlive == 1s) {  // the kept connections go quietly before the next requests
        // Each round opens one connection per server, so after round i the server must have closed
        // i + 1. Without the wait the next request could still catch the old connection, and the
        // count would fall short of 3.
        EXPECT_TRUE(testing::WaitUntil([&] { return a.Closed() == i + 1 && b.Closed() == i + 1; })) << c.name;
      }
    }
    EXPECT_EQ(a.Connections(), c.connections) << c.name;
    EXPECT_EQ(b.Connections(), c.connections) << c.name;
  }
}

TEST(HttpConnections, TransferEndedEarlyDoesNotHandItsConnectionOn) {
  // Each way of ending a transfer before its body is read leaves unread bytes on the connection: the
  // next request must get a connection of its own, and its answer whole.
  struct Case {
    std::string name;
    std::function<Result<Response>(const HttpClient&, const std::string& url)> end;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"cancelled",
       [](const HttpClient& client, const std::string& url) {
         auto ctx = Context::Background().WithCancel();
         return client.Send(ctx, {.url = url}, nullptr, [&](std::string_view) -> Result<void> {
           // The callback itself reports success, so the Cancelled error can only come from the
           // context.
           ctx.Cancel();
           return {};
         });
       },
       ErrorKind::Cancelled},
      {"no data",
       [](const HttpClient& client, const std::string& url) {
         return client.Send(Context::Background(), {.url = url, .noDataTimeout = 200ms}, nullptr, nullptr);
       },
       ErrorKind::Stalled},
      {"chunk refused",
       [](const HttpClient& client, const std::string& url) {
         return client.Send(Context::Background(), {.url = url}, nullptr,
                            [](std::string_view) -> Result<void> { return Fail(Error("disk full")); });
       },
       ErrorKind::Other},
      {"head refused",
       [](const HttpClient& client, const std::string& url) {
         return client.Send(Context::Background(), {.url = url},
                            [](const Response&) -> Result<void> { return Fail(Error("not wanted")); }, nullptr);
       },
       ErrorKind::Other},
  };
  const std::string bytes = payload(4 << 20, 3);
  for (const auto& c : cases) {
    testing::PackageServer server;
    server.Serve("/big", bytes);
    HttpClient client(10s);
    EXPECT_EQ(check(client, server, "/big", bytes), "ok") << c.name;  // a kept connection to begin with
    // The body stops halfway, so that a transfer cannot end on its own before it is ended.
    server.Script("/big", {testing::Reply{.stallAfter = 256 * 1024}});
    // The script holds a single reply, so just this request stalls and the checks after it get the
    // full body again.
    auto ended = c.end(client, server.URL("/big"));
    ASSERT_FALSE(ended) << c.name;
    EXPECT_TRUE(ended.error().Is(c.kind)) << c.name << ": " << ended.error().Message();
    EXPECT_EQ(check(client, server, "/big", bytes), "ok") << c.name;
    EXPECT_EQ(check(client, server, "/big", bytes), "ok") << c.name;
    // The first connection served the opening check and the transfer that was ended; the second
    // served both checks after it. A count of 3 would mean that a finished transfer no longer
    // keeps its connection.
    EXPECT_EQ(server.Connections(), 2) << c.name;
  }
}

TEST(HttpConnections, ConcurrentRequestsShareTheClient) {
  // The tasks of the launcher share one client. Built with ThreadSanitizer by scripts/sanitize.
  constexpr int kThreads = 4, kRequests = 30;
  testing::PackageServer a, b;
  std::vector<std::string> bodies;
  for (int i = 0; i < 6; ++i) {
    // Sizes run from 1000 to 497640 bytes, so a body delivered to the wrong request has the wrong
    // length as well. The list is filled before any thread starts and only read afterwards.
    bodies.push_back(payload(static_cast<std::size_t>(1000 + i * 97 * 1024), static_cast<std::uint32_t>(i + 10)));
    (i % 2 ? b : a).Serve(fmt::format("/f{}", i), bodies.back());
  }
  HttpClient client(30s);
  std::atomic<int> wrong{0};
  {
    // The inner scope joins the threads at its closing brace, so the counts below are final.
    std::vector<std::jthread> tasks;
    for (int t = 0; t < kThreads; ++t)
      tasks.emplace_back([&, t] {
        for (int k = 0; k < kRequests; ++k) {
          // Each thread starts one file further on, so at a given step they ask for different
          // files and alternate between the two servers.
          int i = (t + k) % 6;
          // With 30 requests, k is 3, 10, 17 and 24 for the HEADs: four per thread, mixed in among
          // the GETs on the same kept connections.
          auto outcome = check(client, i % 2 ? b : a, fmt::format("/f{}", i), bodies[i], k % 7 == 3 ? "HEAD" : "GET");
          if (outcome != "ok") {
            ADD_FAILURE() << outcome;
            ++wrong;
          }
        }
      });
  }
  EXPECT_EQ(wrong, 0);
  // 4 x 30 = 120 exactly: a request sent twice would show here even if its answer was right.
  EXPECT_EQ(a.TotalRequests() + b.TotalRequests(), kThreads * kRequests);
  // At most one connection per host for each request running at the same time.
  EXPECT_GE(a.Connections(), 1);
  // A thread has one request running at a time, so no host ever needs more than 4 connections at
  // once; more would mean that idle ones were not reused.
  EXPECT_LE(a.Connections(), kThreads);
  EXPECT_LE(b.Connections(), kThreads);
}

}  // namespace
}  // namespace tavrin::core
