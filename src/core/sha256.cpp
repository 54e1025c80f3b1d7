/*
 * Hashes bytes or a file read in chunks and spells the digest in hex, with HexDigest as the last
 * call because it finishes the state.
 */
#include "core/sha256.hpp"

#include <algorithm>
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

Result<std::int64_t> Sha256::UpdateFromFile(const std::filesystem::path& file, std::int64_t limit) {
  // Cleared so that an older error is not reported; EIO stands in when the stream sets none.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(ErrnoError("open", Utf8FromPath(file), errno ? errno : EIO));
  std::vector<char> buf(1 << 18);
  std::int64_t added = 0;
  while (in && (limit < 0 || added < limit)) {
    // A limit of 300000 reads 262144 bytes, then 37856.
    const auto want = limit < 0 ? buf.size() : std::min<std::size_t>(buf.size(), static_cast<std::size_t>(limit - added));
    in.read(buf.data(), static_cast<std::streamsize>(want));
    if (in.bad()) return Fail(ErrnoError("read", Utf8FromPath(file), errno ? errno : EIO));
    // A short last read sets eof and fail but not bad, so its bytes are still hashed before the
    // loop ends.
    Update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
    added += in.gcount();
  }
  return added;
}

Result<std::string> Sha256File(const std::filesystem::path& file) {
  Sha256 h;
  if (auto read = h.UpdateFromFile(file); !read) return Fail(read.error());
  return h.HexDigest();
}

}  // namespace tavrin::core
