// Per-user data protection through the system's own (DPAPI): only the same Windows account on this
// machine can read a value back.

#include <windows.h>
#include <dpapi.h>

#include <climits>

#include "core/windows.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

namespace {

DATA_BLOB blobOf(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The bytes of a blob that the system allocated, which is freed here.
std::string take(DATA_BLOB& blob) {
  std::string out(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  ::SecureZeroMemory(blob.pbData, blob.cbData);
  ::LocalFree(blob.pbData);
  return out;
}

}  // namespace

core::Result<std::string> Protect(std::string_view plain) {
  if (plain.size() > INT_MAX) return core::Failf("protect: the value is too long");
  DATA_BLOB in = blobOf(plain), out{};
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return core::Fail(core::LastWindowsError("protect", ""));
  return take(out);
}

core::Result<std::string> Unprotect(std::string_view sealed) {
  if (sealed.size() > INT_MAX) return core::Failf("unprotect: the value is too long");
  DATA_BLOB in = blobOf(sealed), out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return core::Fail(core::LastWindowsError("unprotect: the value was protected for another user or is damaged", ""));
  return take(out);
}

}  // namespace tavrin::platform
