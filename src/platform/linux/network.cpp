// Sockets: an exclusive listening address.

#include <sys/socket.h>

#include "platform/platform.hpp"

namespace tavrin::platform {

// Address reuse lets a new listener take a port whose old connections linger in TIME_WAIT; without port
// reuse (which a library may set) no second socket can bind the port while this one is open.
void MakeAddressExclusive(std::intptr_t socket) {
  int fd = static_cast<int>(socket);
  int yes = 1;
  int no = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &no, sizeof no);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace tavrin::platform
