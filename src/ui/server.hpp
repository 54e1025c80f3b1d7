#pragma once
// The local page server: the page's carried file set over HTTP on the loopback interface, under a random
// token that changes at every start, so that the window loads the page from a real http: origin.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.hpp"
#include "ui/resources.hpp"

namespace httplib {
class Server;
}

namespace tavrin::ui {

namespace fs = std::filesystem;

struct ServeOptions {
  // Keeps the port of the last start. The page's local storage belongs to its origin, port included, so
  // the server takes the same port again when it is free and a system-chosen one only when it is not.
  fs::path portFile;
  // The community site's base URL; its origin is the only one the page may show in a frame.
  std::string siteURL;
  // Runs on the server's task before every answer; the answer waits for it. The program's test build
  // holds the page back with it; otherwise empty.
  std::function<void()> hold;
};

// One served file.
struct ServedFile {
  std::string bytes;
  std::string type;  // the Content-Type
};

// The line by which the launcher's page knows that the launcher serves it.
inline constexpr std::string_view kHostMark = R"(<meta name="tavrin-host" content="launcher">)";

// The served file table: every carried file by its path, index.html with the frame origin of its
// content-security policy set to the site's origin and the host mark in its head.
std::map<std::string, ServedFile, std::less<>> FileTable(std::span<const EmbeddedFile> files, const std::string& siteURL);

// The origin ("scheme://host[:port]") of an absolute URL, or an empty string when it has none.
std::string Origin(std::string_view url);

class PageServer {
 public:
  ~PageServer();  // stops serving and waits for the server's task
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:<port>/<token>/index.html"
  std::string URL() const { return Prefix() + "index.html"; }
  // "http://127.0.0.1:<port>/<token>/": the page's own address space; nothing else is served.
  std::string Prefix() const;
  int Port() const { return port_; }

 private:
  friend core::Result<std::unique_ptr<PageServer>> Serve(const ServeOptions& opts);
  PageServer() = default;

  std::unique_ptr<httplib::Server> server_;
  std::map<std::string, ServedFile, std::less<>> files_;
  std::string token_;
  int port_ = 0;
  std::thread thread_;
};

// Opens the listening socket on 127.0.0.1 and serves the page on a task of its own until the returned
// server is destroyed. Requests under "/<token>/" get the file of that exact path ("index.html" for the
// prefix alone); everything else answers 404.
core::Result<std::unique_ptr<PageServer>> Serve(const ServeOptions& opts);

}  // namespace tavrin::ui
