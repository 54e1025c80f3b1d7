// Base64 from the Windows crypto API (crypt32).

#include <windows.h>
#include <wincrypt.h>

#include <climits>

#include "core/base64.hpp"

namespace tavrin::core {

// Converts between bytes and padded base64 through crypt32, checking lengths before they are
// narrowed to DWORD. Encoding asks for the size first and then fills the buffer; decoding makes
// one call into a buffer of the largest possible size.
std::string Base64Encode(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX / 2) return {};
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD size = 0;
  // Without a buffer the call reports the size including the NUL: one input byte gives 5 here, and
  // 4 after the second call.
  if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) return {};
  std::string out(size, '\0');
  if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, out.data(), &size)) return {};
  out.resize(size);  // without the terminating NUL
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Failf("base64: length {} is not a multiple of 4", text.size());
  // A length of zero would make CryptStringToBinaryA look for a NUL terminator, which a
  // string_view need not have.
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX) return Failf("base64: invalid input");
  DWORD size = static_cast<DWORD>(3 * (text.size() / 4));
  std::string out(size, '\0');
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(out.data()), &size, nullptr, nullptr))
    return Failf("base64: invalid input");
  out.resize(size);
  return out;
}

}  // namespace tavrin::core
