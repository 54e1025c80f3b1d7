// Random bytes from Windows CNG's system generator.

#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "core/random.hpp"

namespace tavrin::core {

bool RandomBytes(std::span<unsigned char> out) {
  if (out.size() > ULONG_MAX) return false;
  return ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace tavrin::core
