#pragma once
// Random bytes from the system's cryptographic generator, for tokens and keys.

#include <cstddef>
#include <span>

namespace tavrin::core {

// Fills `out`; false when the system gives no random bytes.
bool RandomBytes(std::span<unsigned char> out);

}  // namespace tavrin::core
