// The system's name and version.

#include <sys/utsname.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace tavrin::platform {

// OsName is a fixed word, while OsVersionText asks the running kernel and joins its name and
// release with a blank.
std::string OsName() { return "linux"; }

core::Result<std::string> OsVersionText() {
  utsname info{};
  if (::uname(&info) != 0) return core::Fail(core::ErrnoError("uname", "", errno));
  return fmt::format("{} {}", info.sysname, info.release);
}

}  // namespace tavrin::platform
