#pragma once
// The program's start: the command line, the two modes, the data folder and the test-bench save folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/config.hpp"
#include "core/error.hpp"
#include "sign/minisign.hpp"

namespace tavrin::launcher {

namespace fs = std::filesystem;

struct StartOptions {
  bool tray = false;       // "--tray": start hidden in the notification area
  bool stand = false;      // "--stand": test-bench mode
  bool verify = false;     // "--verify": the first sync verifies every file
  std::int64_t waitPid = 0;  // "--wait-pid N": wait for that process to end first
  bool version = false;    // "--version": print the program's name and version, and end
  // Test builds only, never set by ScanArgs: "--automation" lets a WebDriver session drive the window.
  bool automation = false;
};

// Compares every argument after the program name, whole and case-sensitively, with the five switches;
// anything else is skipped. The argument after "--wait-pid" is its value (a decimal integer with an
// optional sign in 1..2147483647; anything else counts as 0, no wait); a later "--wait-pid" replaces an
// earlier value.
StartOptions ScanArgs(const std::vector<std::string>& args);

struct Mode {
  std::string dataName;      // the data folder's name under the local application data folder
  std::string mutexName;     // the single-instance lock
  std::string title;         // window title, tray tooltip, name a second start looks for
  std::string manifestPath;  // relative to the site base
  bool stand = false;
};
Mode ModeFor(bool stand);

// The caption of every message box of the shell.
inline constexpr const char* kCaption = "Tavrin Plus";

// The local application data folder joined with the mode's folder name.
fs::path DataFolder(const Mode& mode);

// "<data folder>/save", created; a path with blanks is replaced by its short form, which must have none.
core::Result<fs::path> standSaveDir(const fs::path& dataFolder);

// The fixed configuration of this build for the mode, with the build's site address or another one.
app::Config BuildConfig(const Mode& mode);
app::Config BuildConfig(const Mode& mode, const std::string& siteURL);

// The manifest's signing keys built into a program: base64 lines of minisign public key files, separated
// by commas; an empty text gives none.
core::Result<std::vector<sign::PublicKey>> ParseKeys(std::string_view builtIn);

// Never returns: the text goes to the process log (standard error before App exists), then to a message
// box, and the process ends with exit code 1.
[[noreturn]] void fatal(const std::string& text, app::App* a);

}  // namespace tavrin::launcher
