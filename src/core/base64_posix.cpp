// Base64 from OpenSSL's libcrypto.

#include "core/base64.hpp"

#include <openssl/evp.h>

namespace tavrin::core {

// Converts between bytes and padded base64 through OpenSSL's block calls; each direction sizes its
// buffer from the input length and then cuts it to the length really produced.
std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a NUL after the text, which lands on the string's own terminator.
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Failf("base64: length {} is not a multiple of 4", text.size());
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Failf("base64: invalid input");
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so each '=' takes one off: "TQ==" gives
  // n = 3 and pad = 2, leaving one byte.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace tavrin::core
