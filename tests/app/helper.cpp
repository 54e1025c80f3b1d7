// A small program that the application tests start in place of other programs: the Steam client, the
// system's URL handler, the launcher itself (update and rollback) and a running game.
//   --probe          exits with 0 (the launcher stand-in still starts)
//   sleep <ms>       sleeps, then exits
//   anything else    writes its whole argv in UTF-8, NUL-separated, to the file named by
//                    TAVRIN_HELPER_RECORD (through a temporary file and a rename), then exits; when that
//                    names a folder, to a file of its own in it named by its process id. Started as a
//                    launcher build ("--wait-pid N" among its arguments) it first says that its window
//                    is up, as the launcher does: N into the file named by TAVRIN_HELPER_SAY_UP; unless
//                    TAVRIN_HELPER_FAIL is set, when it ends with 1 instead

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/path.hpp"
#include "platform/platform.hpp"
#include "support/env.hpp"

int main(int argc, char** argv) {
  namespace core = tavrin::core;
  const std::vector<std::string> args = tavrin::platform::Arguments(argc, argv);
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "--probe") return 0;
  if (mode == "sleep" && args.size() > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(args[2])));
    return 0;
  }
  // Writes the bytes to the file through a temporary file and a rename.
  auto writeWhole = [](std::filesystem::path file, const std::string& bytes) {
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    std::ofstream(tmp, std::ios::binary) << bytes;
    std::filesystem::rename(tmp, file);
  };
  int code = 0;
  if (auto wait = std::ranges::find(args, "--wait-pid"); wait != args.end() && wait + 1 != args.end()) {
    if (tavrin::testing::GetEnv("TAVRIN_HELPER_FAIL")) {
      code = 1;
    } else if (const auto up = tavrin::testing::GetEnv("TAVRIN_HELPER_SAY_UP")) {
      writeWhole(core::PathFromUtf8(*up), *(wait + 1));
    }
  }
  const auto record = tavrin::testing::GetEnv("TAVRIN_HELPER_RECORD");
  if (!record) return code;
  std::string out;
  for (const auto& arg : args) {
    out += arg;
    out += '\0';
  }
  std::filesystem::path file = core::PathFromUtf8(*record);
  if (std::filesystem::is_directory(file)) file /= std::to_string(tavrin::platform::CurrentProcessId());
  writeWhole(file, out);
  return code;
}
