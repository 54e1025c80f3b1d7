#include <stdlib.h>

#include "support/env.hpp"
#include "support/system.hpp"

namespace tavrin::testing {

const bool kModeBits = true;
const bool kSymlinks = true;

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void SetWriteTime(const std::filesystem::path& path, std::filesystem::file_time_type time) {
  std::filesystem::last_write_time(path, time);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace tavrin::testing
