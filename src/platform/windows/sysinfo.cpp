// The system's name and version.

#include "core/text.hpp"
#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace tavrin::platform {

std::string OsName() { return "windows"; }

core::Result<std::string> OsVersionText() {
  // "ver" is built into the command interpreter and is no program of its own, hence the detour
  // through "/c".
  auto out = windows_impl::runForOutput({windows_impl::systemProgram(L"cmd.exe"), "/c", "ver"}, 10000);
  if (!out) return core::Fail(out.error());
  // The output has line breaks around the version, which are trimmed.
  return std::string(core::TrimSpace(*out));
}

}  // namespace tavrin::platform
