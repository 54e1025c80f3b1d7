#include "core/sha256.hpp"

#include <cerrno>
#include <fstream>
#include <vector>

#include "core/path.hpp"

namespace tavrin::core {

std::string Sha256::HexDigest() {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * kDigestSize);
  for (unsigned char byte : finish()) {
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xf]);
  }
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.HexDigest();
}

Result<std::string> Sha256File(const std::filesystem::path& file) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(ErrnoError("open", Utf8FromPath(file), errno ? errno : EIO));
  Sha256 h;
  std::vector<char> buf(1 << 18);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.bad()) return Fail(ErrnoError("read", Utf8FromPath(file), errno ? errno : EIO));
    h.Update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  return h.HexDigest();
}

}  // namespace tavrin::core
