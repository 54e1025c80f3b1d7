#pragma once
// The Windows program end to end under Wine: its test build carries the WebView2 stand-in, whose relay
// (a Linux program, started from here) runs Chromium; chromedriver attaches to that Chromium and drives
// the program's real page through support/webdriver.hpp, as WebKitWebDriver does the Linux window.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/webdriver.hpp"

namespace tavrin::window {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::Session;
using namespace std::chrono_literals;

// The page has loaded and its event function exists.
inline const std::string kPageReady =
    "return document.readyState === 'complete' && !!document.getElementById('app') && "
    "typeof window.__tavrin_event === 'function'";

// The relay of one test, with its Chromium; ended (and Chromium with it) when the object dies.
class Relay {
 public:
  explicit Relay(const testing::Sandbox& box);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // One request of the test's own ({"op": ...}); its answer. Throws when the relay does not answer.
  Json Ask(Json request);
  Json State() { return Ask({{"op", "state"}}); }
  // The entries that make a program's stand-in use this relay and report its breaches.
  std::vector<std::string> Env() const;
  // The breaches the stand-in reported so far (one line each), "" when none.
  std::string Breaches() const;
  // A WebDriver session on the page of the program that uses this relay.
  Session Attach();

 private:
  const testing::Sandbox& box_;
  std::unique_ptr<testing::Child> process_;
  int port_ = 0;
};

// Options of one run of the program.
struct RunOptions {
  fs::path program;  // the program to start; empty: the test build beside the test
  std::vector<std::string> args = {"--automation"};
  std::string siteURL;           // TAVRIN_TEST_SITE_URL, when not empty
  std::vector<std::string> env;  // more "NAME=value" entries
  bool withRelay = true;         // without: the machine has no WebView2 runtime
};

// The program's test build for one sandboxed user.
class Program {
 public:
  Program();
  ~Program();  // ends the program if it still runs

  // Starts the program; the relay's stand-in is its engine.
  void Run(const RunOptions& opts = {});
  // Starts it and opens a WebDriver session on its page, once the page is there.
  Session Start(const RunOptions& opts = {});
  // The exit code once the program ended within the limit.
  std::optional<int> ExitCode(std::chrono::milliseconds limit);
  int Pid() const;
  // Starts the program once more for the same user, as a player would.
  std::unique_ptr<testing::Child> RunAgain(const std::vector<std::string>& args, const RunOptions& opts = {}) const;

  Relay& Engine() { return *relay_; }
  fs::path DataFolder() const { return box_ / "local" / "TavrinPlus"; }
  fs::path Home() const { return box_ / "home"; }
  const testing::Sandbox& Box() const { return box_; }

 private:
  std::vector<std::string> env(const RunOptions& opts) const;

  testing::Sandbox box_;
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<testing::Child> program_;
};

}  // namespace tavrin::window
