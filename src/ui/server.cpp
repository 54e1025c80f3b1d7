#include "ui/server.hpp"

#include <httplib.h>

#include <chrono>

#include "core/files.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace tavrin::ui {

namespace {

constexpr int kTokenBytes = 16;

std::string contentType(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},           {".jpg", "image/jpeg"},
      {".png", "image/png"},                   {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
  };
  for (const auto& t : types)
    if (path.ends_with(t.ext)) return std::string(t.type);
  return "application/octet-stream";
}

// Sets the frame-src directive of the page's content-security policy to the site's origin (or to 'none'
// when the site has no origin), so the policy always names the site this build talks to.
std::string withFrameOrigin(std::string html, const std::string& siteURL) {
  constexpr std::string_view directive = "frame-src ";
  auto meta = html.find("http-equiv=\"Content-Security-Policy\"");
  if (meta == std::string::npos) return html;
  auto at = html.find(directive, meta);
  auto end = at == std::string::npos ? at : html.find_first_of(";\"", at);
  if (end == std::string::npos) return html;
  std::string origin = Origin(siteURL);
  at += directive.size();
  html.replace(at, end - at, origin.empty() ? "'none'" : origin);
  return html;
}

// Marks the page as served by the launcher: there the bridge belongs to the window, and a page without it
// is a fault to show, not a reason for the page's demonstration mode.
std::string withHostMark(std::string html) {
  constexpr std::string_view head = "<head>";
  auto at = html.find(head);
  if (at == std::string::npos) return html;
  html.insert(at + head.size(), "\n" + std::string(kHostMark));
  return html;
}

std::string randomToken() {
  unsigned char bytes[kTokenBytes];
  if (!core::RandomBytes(bytes)) return "";
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

int lastPort(const fs::path& portFile) {
  auto text = core::ReadFile(portFile);
  if (!text) return 0;
  std::string_view digits = *text;
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) digits.remove_suffix(1);
  auto port = core::ParseInt64(digits);
  return port && *port > 0 && *port < 65536 ? static_cast<int>(*port) : 0;
}

}  // namespace

std::string Origin(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return "";
  auto end = url.find_first_of("/?#", scheme + 3);
  std::string_view origin = url.substr(0, end);
  if (origin.size() == scheme + 3) return "";
  return std::string(origin);
}

std::map<std::string, ServedFile, std::less<>> FileTable(std::span<const EmbeddedFile> files, const std::string& siteURL) {
  std::map<std::string, ServedFile, std::less<>> table;
  for (const auto& f : files) {
    std::string bytes(f.bytes);
    if (f.path == "index.html") bytes = withHostMark(withFrameOrigin(std::move(bytes), siteURL));
    table.emplace(std::string(f.path), ServedFile{std::move(bytes), contentType(f.path)});
  }
  return table;
}

std::string PageServer::Prefix() const { return fmt::format("http://127.0.0.1:{}/{}/", port_, token_); }

PageServer::~PageServer() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

core::Result<std::unique_ptr<PageServer>> Serve(const ServeOptions& opts) {
  std::unique_ptr<PageServer> s(new PageServer());
  s->files_ = FileTable(PageFiles(), opts.siteURL);
  if (!s->files_.contains("index.html")) return core::Failf("page: the program carries no index.html");
  s->token_ = randomToken();
  if (s->token_.empty()) return core::Failf("page: no random bytes for the access token");

  s->server_ = std::make_unique<httplib::Server>();
  auto& server = *s->server_;
  // Another socket must not share our port (the library's default allows that), or "the port is taken"
  // could never be seen and a second server would get some of the page's requests.
  server.set_socket_options([](auto sock) { platform::MakeAddressExclusive(static_cast<std::intptr_t>(sock)); });
  const std::string prefix = "/" + s->token_ + "/";
  server.Get(".*", [files = &s->files_, prefix, hold = opts.hold](const httplib::Request& req, httplib::Response& res) {
    if (hold) hold();
    if (!req.path.starts_with(prefix)) {
      res.status = 404;
      return;
    }
    std::string_view rel = std::string_view(req.path).substr(prefix.size());
    if (rel.empty()) rel = "index.html";
    auto file = files->find(rel);
    if (file == files->end()) {
      res.status = 404;
      return;
    }
    res.set_content(file->second.bytes, file->second.type);
  });

  int port = lastPort(opts.portFile);
  if (port == 0 || !server.bind_to_port("127.0.0.1", port)) port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return core::Failf("page: cannot listen on 127.0.0.1");
  s->port_ = port;
  if (lastPort(opts.portFile) != port) (void)core::WriteFileAtomic(opts.portFile, fmt::format("{}\n", port));
  s->thread_ = std::thread([&server] { server.listen_after_bind(); });
  // Stopping a server whose loop has not begun yet would not stop it: return once it serves.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return s;
}

}  // namespace tavrin::ui
