#pragma once
// End-to-end tests of the real program: its test build runs under Xvfb and WebKitWebDriver drives its
// real window over the W3C WebDriver protocol (support/webdriver.hpp). One Desktop (an X server of its own) and one
// Launcher (a sandboxed user, a driver and the program it starts) per test.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/webdriver.hpp"
#include "support/sandbox.hpp"

namespace tavrin::e2e {

using testing::DriverError;
using testing::Session;

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The main window's title.
inline const std::string kTitle = "Tavrin Plus";

// The page has loaded and its event function exists.
inline const std::string kPageReady =
    "return document.readyState === 'complete' && !!document.getElementById('app') && "
    "typeof window.__tavrin_event === 'function'";

// An X server of the test's own.
class Desktop {
 public:
  Desktop();
  ~Desktop();  // ends the X server so that it removes its lock
  const std::string& Display() const { return display_; }
  // Sends the window with this title what a window manager sends for its close box (WM_DELETE_WINDOW).
  // False when no such window is mapped.
  bool CloseWindow(const std::string& title) const;
  // Whether a window with this title is mapped (shown).
  bool WindowShown(const std::string& title) const;
  // The colour (0xRRGGBB) that fills the whole shown window with this title, as the X server shows it;
  // nothing when there is no such window or its pixels are not all of one colour.
  std::optional<std::uint32_t> WindowColour(const std::string& title) const;

 private:
  std::string display_;
  std::unique_ptr<testing::Child> server_;
};

// Watches the desktop, from its own creation on, for windows being mapped (shown), through the X
// server's events: when the first window with the given title was mapped.
class MapWatch {
 public:
  MapWatch(const Desktop& desktop, std::string title);
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  // When such a window was first mapped; waits for it up to the limit.
  std::optional<std::chrono::system_clock::time_point> Mapped(std::chrono::milliseconds limit) const;

 private:
  void watch(const std::string& display);
  std::string title_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::optional<std::chrono::system_clock::time_point> mapped_;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Options of one run of the program.
struct RunOptions {
  fs::path program;  // the program to start; empty: the test build
  std::vector<std::string> args = {"--automation"};
  std::string siteURL;  // TAVRIN_TEST_SITE_URL, when not empty
  std::vector<std::string> env;  // more "NAME=value" entries for the program's environment
};

class SessionBus;

// A sandboxed user with a driver that starts the program's test build. The user has a session bus of
// its own, where a stand-in tray host is present unless a test takes it away.
class Launcher {
 public:
  explicit Launcher(const Desktop& desktop);
  ~Launcher();  // ends the program and the driver
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Starts the program through the driver and opens a session on its window.
  Session Start(const RunOptions& opts = {});
  // Asks for a session and gives the driver's error when none comes within the limit.
  std::optional<DriverError> TryStart(const RunOptions& opts, std::chrono::seconds limit);

  // The program's process id, once it runs.
  std::optional<int> Pid() const;
  // Its exit code, once it ended; waits up to the limit.
  std::optional<int> ExitCode(std::chrono::milliseconds limit) const;
  // Starts the program once more, as a player would (no driver), for this user; `opts.args` are not used.
  std::unique_ptr<testing::Child> Run(const std::vector<std::string>& args, const std::string& name,
                                      const RunOptions& opts = {}) const;
  // The same, waiting for it to end: its exit code.
  std::optional<int> StartAgain(const std::vector<std::string>& args, std::chrono::milliseconds limit) const;

  // Puts the stand-in tray host (the StatusNotifierWatcher's name) on the user's session bus, or takes it
  // away: a desktop that shows no tray icons.
  void SetTrayHost(bool present);

  // The launcher's data folder of this user.
  fs::path DataFolder() const { return user_ / "local" / "TavrinPlus"; }
  // This user's home folder (where Steam for Linux keeps its registry file).
  fs::path Home() const { return user_ / "home"; }
  const fs::path& Root() const { return user_.Root(); }

 private:
  std::vector<std::string> env(const RunOptions& opts) const;
  void startDriver(const RunOptions& opts);

  const Desktop& desktop_;
  testing::Sandbox user_;
  int driverPort_ = 0;
  std::unique_ptr<testing::Child> driver_;
  std::unique_ptr<SessionBus> bus_;
};

}  // namespace tavrin::e2e
