// Stands in for Steam's executable in the launch tests: writes its working folder to "<its own
// path>.cwd", then its arguments after the program, NUL-separated in UTF-8, to "<its own path>.args"
// (through a temporary file and a rename, so a test sees them whole or not at all).

#include <filesystem>
#include <fstream>
#include <string>

#include "core/path.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace tavrin;
  const fs::path self = platform::ExecutablePath().value();
  fs::path cwd = self, args = self, tmp = self;
  cwd += ".cwd";
  args += ".args";
  tmp += ".tmp";
  std::ofstream(cwd, std::ios::binary) << core::Utf8FromPath(fs::current_path()) << '\n';
  std::string out;
  const auto all = platform::Arguments(argc, argv);
  for (std::size_t i = 1; i < all.size(); ++i) {
    out += all[i];
    out += '\0';
  }
  std::ofstream(tmp, std::ios::binary) << out;
  fs::rename(tmp, args);
  return 0;
}
