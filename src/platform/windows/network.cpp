// Sockets: an exclusive listening address.

#include <winsock2.h>

#include "platform/platform.hpp"

namespace tavrin::platform {

// SO_EXCLUSIVEADDRUSE keeps every other socket, with or without SO_REUSEADDR, off the address; the two
// options exclude each other, so address reuse is switched off first.
void MakeAddressExclusive(std::intptr_t socket) {
  auto s = static_cast<SOCKET>(socket);
  BOOL no = FALSE;
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&no), sizeof no);
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace tavrin::platform
