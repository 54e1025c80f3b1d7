// The build's processor architecture, the same on every system.

#include "platform/platform.hpp"

namespace tavrin::platform {

// The processor architecture the program was built for, by the names Go and Windows builds use.
std::string Arch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
#error "unknown processor architecture"
#endif
}

}  // namespace tavrin::platform
