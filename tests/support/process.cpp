/*
 * Resolves a program name to a path that can be started: an absolute name comes back unchanged,
 * and any other is joined to the running executable's folder.
 */
#include "support/process.hpp"

#include "core/path.hpp"
#include "platform/platform.hpp"

namespace tavrin::testing {

std::string BuiltProgram(std::string_view name) {
  const std::filesystem::path program = core::PathFromUtf8(name);
  if (program.is_absolute()) return std::string(name);
  return core::Utf8FromPath(platform::ExecutablePath().value().parent_path() / program);
}

}  // namespace tavrin::testing
