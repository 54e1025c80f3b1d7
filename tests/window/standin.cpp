/*
 * Starts a relay process and the program under test, and lets a test talk to both. Requests to the
 * relay are single lines of JSON, each over its own loopback connection, so only the port number
 * is kept between calls. Start launches the program, polls the relay until a page and its debugger
 * address exist, then opens a WebDriver session through the driver port the relay names. Teardown
 * ends the program before the relay.
 */
#include "standin.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <httplib.h>

#include <stdexcept>

#include <fmt/format.h>

#include "core/path.hpp"
#include "support/wait.hpp"
#include "support/wine.hpp"

namespace tavrin::window {

namespace {

// The Linux path of a Windows path, as Wine maps it.
std::string unixPath(const fs::path& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  // Wine's kernel32 exports this function and Windows' own does not, so a null pointer here means
  // the test is not running under Wine.
  auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) throw std::runtime_error("not under Wine: no Linux path for " + core::Utf8FromPath(path));
  char* text = toUnix(path.wstring().c_str());
  if (!text) throw std::runtime_error("no Linux path for " + core::Utf8FromPath(path));
  // The text lives on the process heap, so it is copied before HeapFree releases it.
  std::string out = text;
  ::HeapFree(::GetProcessHeap(), 0, text);
  return out;
}

// One line of JSON over a fresh loopback connection, and the line that answers it.
Json roundTrip(int port, const Json& request) {
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<u_short>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  DWORD limit = 60000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  if (::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::closesocket(s);
    throw std::runtime_error("the relay does not answer");
  }
  const std::string line = request.dump() + "\n";
  ::send(s, line.data(), static_cast<int>(line.size()), 0);
  std::string got;
  char chunk[4096];
  // TCP may split an answer across reads, so pieces are gathered up to the newline. A close, error
  // or timeout ends the loop early; an empty or cut-off text then fails to parse below and throws.
  while (got.find('\n') == std::string::npos) {
    const int n = ::recv(s, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  ::closesocket(s);
  Json answer = Json::parse(got.substr(0, got.find('\n')), nullptr, false);
  if (answer.is_discarded() || !answer.value("ok", false))
    throw std::runtime_error(fmt::format("the relay refused {}: {}", request.dump(), got));
  return answer;
}

}  // namespace

// ---- Relay -----------------------------------------------------------------------------------------

Relay::Relay(const testing::Sandbox& box) : box_(box) {
  const fs::path portFile = box_ / "relay-port";
  // Being a Linux program, the relay is given a Linux path for its port file.
  process_ = std::make_unique<testing::Child>(
      std::vector<std::string>{"Z:" TAVRIN_STANDIN_RELAY, "--port-file", unixPath(box_.Root()) + "/relay-port"},
      std::vector<std::string>{}, box_ / "relay.log");
  std::string text;
  // Waiting for the newline keeps a half-written number from being parsed: 41 could be the start
  // of 41873.
  if (!testing::WaitUntil([&] {
        text = testing::Sandbox::Read(portFile);
        return text.find('\n') != std::string::npos;
      }, 60s))
    throw std::runtime_error("the relay did not start: " + testing::Sandbox::Read(box_ / "relay.log"));
  port_ = std::stoi(text);
}

// A failed shutdown request is swallowed, since an exception leaving a destructor would end the
// test process.
Relay::~Relay() {
  try {
    roundTrip(port_, {{"id", 0}, {"op", "shutdown"}});
  } catch (const std::exception&) {
  }
  process_->Wait(30s);
}

Json Relay::Ask(Json request) {
  request["id"] = 1;
  return roundTrip(port_, request);
}

std::vector<std::string> Relay::Env() const {
  return {fmt::format("TAVRIN_WEBVIEW2_STANDIN_RELAY=127.0.0.1:{}", port_),
          "TAVRIN_WEBVIEW2_STANDIN_REPORT=" + core::Utf8FromPath(box_ / "standin-report.txt")};
}

std::string Relay::Breaches() const { return testing::Sandbox::Read(box_ / "standin-report.txt"); }

// Needs a browser that is already up: debuggerAddress makes chromedriver join that Chromium
// instead of launching one. Nothing here waits for the address, so Start polls State first.
Session Relay::Attach() {
  const Json state = State();
  const int driver = Ask({{"op", "driver"}})["port"].get<int>();
  Json caps = {{"capabilities", {{"alwaysMatch", {{"goog:chromeOptions", {{"debuggerAddress", state["debuggerAddress"]}}}}}}}};
  httplib::Client c("127.0.0.1", driver);
  c.set_read_timeout(120s);
  auto r = c.Post("/session", caps.dump(), "application/json");
  if (!r) throw std::runtime_error("no session: " + httplib::to_string(r.error()));
  Json answer = Json::parse(r->body, nullptr, false);
  if (r->status != 200 || answer.is_discarded()) throw std::runtime_error("no session: " + r->body);
  return Session(driver, answer["value"]["sessionId"].get<std::string>());
}

// ---- Program ---------------------------------------------------------------------------------------

Program::Program() : relay_(std::make_unique<Relay>(box_)) {}

// The program is killed first, so it does not run on without its relay. The sandbox, which Relay
// holds by reference, is destroyed after this body.
Program::~Program() {
  if (program_) program_->Kill();
  program_.reset();
  relay_.reset();
}

std::vector<std::string> Program::env(const RunOptions& opts) const {
  std::vector<std::string> vars{
      "LOCALAPPDATA=" + core::Utf8FromPath(box_ / "local"),
      "USERPROFILE=" + core::Utf8FromPath(Home()),
      "TAVRIN_DEBUG=",
      "TAVRIN_TEST_SITE_URL=" + opts.siteURL,
      "TAVRIN_WEBVIEW2_STANDIN_RELAY=",
  };
  // The relay's entries follow the empty one above, and opts.env comes last of all.
  if (opts.withRelay) {
    auto standIn = relay_->Env();
    vars.insert(vars.end(), standIn.begin(), standIn.end());
  }
  vars.insert(vars.end(), opts.env.begin(), opts.env.end());
  return vars;
}

void Program::Run(const RunOptions& opts) {
  std::vector<std::string> argv{opts.program.empty() ? testing::BuiltProgram(TAVRIN_WINDOW_PROGRAM) : core::Utf8FromPath(opts.program)};
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());
  fs::create_directories(Home());
  program_ = std::make_unique<testing::Child>(argv, env(opts), box_ / "program.log");
}

// The caller owns this second process, and its separate log leaves program.log to the first.
std::unique_ptr<testing::Child> Program::RunAgain(const std::vector<std::string>& args, const RunOptions& opts) const {
  std::vector<std::string> argv{testing::BuiltProgram(TAVRIN_WINDOW_PROGRAM)};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<testing::Child>(argv, env(opts), box_ / "again.log");
}

int Program::Pid() const { return program_ ? program_->Pid() : 0; }

Session Program::Start(const RunOptions& opts) {
  Run(opts);
  if (!testing::WaitUntil([&] { return relay_->State().value("pages", 0) == 1 && !relay_->State()["debuggerAddress"].is_null(); }, 120s))
    throw std::runtime_error("the program opened no page: " + testing::Sandbox::Read(box_ / "program.log"));
  Session s = relay_->Attach();
  if (!s.WaitFor(kPageReady, 120s)) throw std::runtime_error("the page never became ready");
  return s;
}

// Also empty when Run was never called.
std::optional<int> Program::ExitCode(std::chrono::milliseconds limit) {
  if (!program_) return std::nullopt;
  return program_->Wait(limit);
}

}  // namespace tavrin::window
