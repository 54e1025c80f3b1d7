// A small program that the application tests start in place of other programs: the Steam client, the
// system's URL handler, the launcher itself (update and rollback) and a running game.
//   --probe          exits with 0 (the launcher stand-in still starts)
//   sleep <ms>       sleeps, then exits
//   anything else    writes its whole argv, NUL-separated, to the file named by TAVRIN_HELPER_RECORD
//                    (through a temporary file and a rename), then exits

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--probe") return 0;
  if (mode == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argv[2])));
    return 0;
  }
  const char* record = std::getenv("TAVRIN_HELPER_RECORD");
  if (!record) return 0;
  std::string out;
  for (int i = 0; i < argc; ++i) {
    out += argv[i];
    out += '\0';
  }
  const std::filesystem::path file = record;
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  std::ofstream(tmp, std::ios::binary) << out;
  std::filesystem::rename(tmp, file);
  return 0;
}
