#pragma once
// A fresh temporary folder per test, removed with everything in it when the test ends.

#include <filesystem>
#include <string>

namespace tavrin::testing {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return root_ / rel; }

  // Writes a file below the root, creating its folders.
  std::filesystem::path Write(const std::filesystem::path& rel, const std::string& bytes) const;
  // The whole file, or an empty string when it cannot be read.
  static std::string Read(const std::filesystem::path& file);

 private:
  std::filesystem::path root_;
};

}  // namespace tavrin::testing
