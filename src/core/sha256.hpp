#pragma once
// SHA-256 as 64 lower-case hexadecimal characters, of bytes or of a file read in a stream.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin::core {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // Adds the file's bytes, at most `limit` of them when it is not negative; gives how many it added.
  Result<std::int64_t> UpdateFromFile(const std::filesystem::path& file, std::int64_t limit = -1);
  // The digest of everything given so far; the object is spent afterwards.
  std::string HexDigest();

 private:
  static constexpr std::size_t kDigestSize = 32;
  // The digest's bytes; implemented per system.
  std::array<unsigned char, kDigestSize> finish();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string Sha256Hex(std::string_view bytes);
Result<std::string> Sha256File(const std::filesystem::path& file);

}  // namespace tavrin::core
