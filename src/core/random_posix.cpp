// Random bytes from OpenSSL's generator, seeded by the system.

#include <openssl/rand.h>

#include <climits>

#include "core/random.hpp"

namespace tavrin::core {

bool RandomBytes(std::span<unsigned char> out) {
  if (out.size() > INT_MAX) return false;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace tavrin::core
