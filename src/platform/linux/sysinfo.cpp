// The system's and the build's names.

#include <sys/utsname.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace tavrin::platform {

std::string OsName() { return "linux"; }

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

core::Result<std::string> OsVersionText() {
  utsname info{};
  if (::uname(&info) != 0) return core::Fail(core::ErrnoError("uname", "", errno));
  return fmt::format("{} {}", info.sysname, info.release);
}

}  // namespace tavrin::platform
