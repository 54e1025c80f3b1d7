// The C runtime's copy of the environment and the system's are changed together (_wputenv_s), so the
// platform's GetEnvironmentVariableW sees what a test set.

#include <stdlib.h>

#include "core/windows.hpp"
#include "support/env.hpp"
#include "support/system.hpp"

namespace tavrin::testing {

const bool kModeBits = false;

std::optional<std::string> GetEnv(const std::string& name) {
  const wchar_t* value = ::_wgetenv(core::WideFromUtf8(name).c_str());
  return value ? std::optional<std::string>(core::Utf8FromWide(value)) : std::nullopt;
}

// An empty value cannot be stored here: setting one removes the variable, as the system does for
// empty values given to _wputenv_s.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  ::_wputenv_s(core::WideFromUtf8(name).c_str(), value ? core::WideFromUtf8(*value).c_str() : L"");
}

}  // namespace tavrin::testing
