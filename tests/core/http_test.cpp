#include "core/http.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/http_server.hpp"

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.Raw();
    s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Echo", req.get_header_value("X-Ask"));
      res.set_content("hello world", "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    s.Get("/teapot", [](const httplib::Request&, httplib::Response& res) { res.status = 418; });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    // Streams without a length: one byte, then silence until the client goes away.
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("x", 1);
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
    stopping = true;
    server.Stop();
  }

  std::atomic<bool> stopping{false};
  testing::HttpServer server;
  HttpClient client{10s};
};

TEST_F(HttpClientTest, StreamsBodyWithStatusLengthAndHeaders) {
  Response head;
  std::string body;
  auto r = client.Send(Context::Background(), {.url = server.URL("/hello"), .headers = {{"X-Ask", "42"}}},
                       [&](const Response& res) -> Result<void> {
                         head = res;
                         return {};
                       },
                       [&](std::string_view chunk) -> Result<void> {
                         body.append(chunk);
                         return {};
                       });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.statusLine, "200 OK");
  EXPECT_EQ(head.contentLength, 11);
  EXPECT_EQ(head.Header("x-echo"), "42");
  EXPECT_EQ(body, "hello world");
}

TEST_F(HttpClientTest, HeaderValueWithLineBreakOrNulIsRefusedUnsent) {
  std::atomic<int> seen{0};
  server.Raw().set_logger([&](const httplib::Request&, const httplib::Response&) { ++seen; });
  for (std::string value : {std::string("s3cret\r\nX-Evil: 1"), std::string("s3cret\nX"), std::string("s3cret\rX"), std::string("s3\0cret", 7)}) {
    auto r = client.Fetch(Context::Background(), {.url = server.URL("/hello"), .headers = {{"Authorization", "Bearer " + value}}}, 1 << 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), fmt::format("Get \"{}\": the value of header \"Authorization\" holds CR, LF or NUL", server.URL("/hello")));
  }
  auto ok = client.Fetch(Context::Background(), {.url = server.URL("/hello"), .headers = {{"Authorization", "Bearer s3 cret\t!"}}}, 1 << 20);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(seen, 1) << "only the clean request reached the server";
}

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
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(HttpClientTest, ChunkErrorAbortsAndIsReturned) {
  auto r = client.Send(Context::Background(), {.url = server.URL("/hello")}, nullptr,
                       [](std::string_view) -> Result<void> { return Fail(Error("disk full")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "disk full");
}

TEST_F(HttpClientTest, CancelStopsASlowTransferWithinASecond) {
  auto ctx = Context::Background().WithCancel();
  std::atomic<bool> gotByte{false};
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

TEST_F(HttpClientTest, DeadlineNoDataAndClientTimeoutEndASlowTransfer) {
  auto deadline = client.Send(Context::Background().WithTimeout(200ms), {.url = server.URL("/slow")}, nullptr, nullptr);
  ASSERT_FALSE(deadline);
  EXPECT_TRUE(deadline.error().Is(ErrorKind::DeadlineExceeded)) << deadline.error().Message();

  auto stalled = client.Send(Context::Background(), {.url = server.URL("/slow"), .noDataTimeout = 200ms}, nullptr, nullptr);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().Is(ErrorKind::Stalled)) << stalled.error().Message();

  HttpClient quick{200ms};
  auto timedOut = quick.Send(Context::Background(), {.url = server.URL("/slow")}, nullptr, nullptr);
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().Is(ErrorKind::DeadlineExceeded)) << timedOut.error().Message();
}

// A server that answers one request with fixed bytes, for status lines that httplib never writes.
class RawServer {
 public:
  explicit RawServer(std::string answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this, answer = std::move(answer)] {
      int c = ::accept(fd_, nullptr, nullptr);
      char buf[4096];
      [[maybe_unused]] auto got = ::read(c, buf, sizeof buf);
      [[maybe_unused]] auto sent = ::write(c, answer.data(), answer.size());
      ::close(c);
    });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_ = {};
    ::close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_;
  int port_ = 0;
  std::jthread thread_;
};

TEST(HttpClientStatusLine, StandardReasonWhereNoneIsSent) {
  // HTTP/2 sends no reason phrase at all; an HTTP/1.1 line without one takes the same path.
  RawServer server("HTTP/1.1 404\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  HttpClient client{5s};
  auto r = client.Fetch(Context::Background(), {.url = server.URL()}, 100);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->response.statusLine, "404 Not Found");
  EXPECT_EQ(r->response.contentLength, 0);
  EXPECT_EQ(StatusText(416), "Requested Range Not Satisfiable");
  EXPECT_EQ(StatusText(799), "");
}

TEST(HttpClientOffline, TransportErrorNamesMethodAndURL) {
  HttpClient client{2s};
  auto r = client.Fetch(Context::Background(), {.url = "http://127.0.0.1:1/x"}, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("Get \"http://127.0.0.1:1/x\": ", 0), 0u) << r.error().Message();
}

}  // namespace
}  // namespace tavrin::core
