#include "sandbox.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/files.hpp"

namespace tavrin::testing {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
  // A new folder of a random name: creating it fails when the name is taken, so it is ours alone.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "tavrin-test-" << std::hex << random() << random();
    fs::path dir = fs::temp_directory_path() / name.str();
    std::error_code ec;
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
      root_ = dir;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be created");
}

// Links that a test made in the sandbox go with it; what they lead to stays.
Sandbox::~Sandbox() {
  std::error_code ec;
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  (void)core::RemoveTree(root_);
}

fs::path Sandbox::Write(const fs::path& rel, const std::string& bytes) const {
  fs::path file = root_ / rel;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  return file;
}

std::string Sandbox::Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tavrin::testing
