// A child program for the platform tests on Windows.
//   record <file> [args...]     writes its working folder and its arguments as the system split its
//                               command line (platform::Arguments), NUL-separated, in UTF-8, then exits
//   sleep <ms>                  sleeps, then exits
//   lock <name> <file>          takes the instance lock; writes "<file>.ready" once held and appends a
//                               line to <file> for each raise request; runs until killed. Exit 3: held
//   trylock <name>              exit 0 when the lock was free, 3 when another process holds it
//   raise <name>                asks the holder of the lock to raise its window: exit 0 when it took
//                               the request, 5 when none did
//   exe-after-rename <file>     renames its own executable to "<name>.old", then writes what
//                               ExecutablePath says to <file>
//   message <caption> <text>    shows an error message box
//   osversion <file>            writes what OsVersionText gives (or "error: " and its error) to <file>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/path.hpp"
#include "core/windows.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
namespace core = tavrin::core;
namespace platform = tavrin::platform;

namespace {

void writeWhole(const fs::path& file, const std::string& bytes) {
  fs::path tmp = file;
  tmp += ".tmp";
  std::ofstream(tmp, std::ios::binary) << bytes;
  fs::rename(tmp, file);
}

int record(const std::vector<std::string>& args) {
  std::string out = core::Utf8FromPath(fs::current_path());
  out += '\0';
  for (const auto& arg : args) {
    out += arg;
    out += '\0';
  }
  writeWhole(core::PathFromUtf8(args[2]), out);
  return 0;
}

void sleepMs(const std::string& ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(ms))); }

int lock(const std::string& name, const fs::path& file) {
  auto held = platform::TakeInstanceLock(name);
  if (!held) return 3;
  held->OnRaise([file] { std::ofstream(file, std::ios::app | std::ios::binary) << "raise\n"; });
  fs::path ready = file;
  ready += ".ready";
  writeWhole(ready, "");
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int exeAfterRename(const fs::path& file) {
  auto before = platform::ExecutablePath();
  if (!before) return 4;
  fs::path old = *before;
  old += ".old";
  if (!::MoveFileExW(before->c_str(), old.c_str(), 0)) return 5;
  auto path = platform::ExecutablePath();
  writeWhole(file, path ? core::Utf8FromPath(*path) : path.error().Message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments in UTF-8 as the system split the command line.
  const std::vector<std::string> args = platform::Arguments(argc, argv);

  std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "record" && args.size() > 2) return record(args);
  if (mode == "sleep" && args.size() > 2) return sleepMs(args[2]), 0;
  if (mode == "lock" && args.size() > 3) return lock(args[2], core::PathFromUtf8(args[3]));
  if (mode == "trylock" && args.size() > 2) return platform::TakeInstanceLock(args[2]) ? 0 : 3;
  if (mode == "raise" && args.size() > 2) return platform::RaiseInstance(args[2], "Tavrin Plus") ? 0 : 5;
  if (mode == "exe-after-rename" && args.size() > 2) return exeAfterRename(core::PathFromUtf8(args[2]));
  if (mode == "osversion" && args.size() > 2) {
    auto version = platform::OsVersionText();
    writeWhole(core::PathFromUtf8(args[2]), version ? *version : "error: " + version.error().Message());
    return 0;
  }
  if (mode == "message" && args.size() > 3) return platform::MessageBox(args[2], args[3], platform::MessageBoxError), 0;
  return 2;
}
