/*
 * Builds errors from system codes, marking a missing file as NotFound so that callers can test the
 * kind.
 */
#include "core/error.hpp"

#include <cerrno>

namespace tavrin::core {

Error SystemError(std::string_view op, std::string_view path, std::error_code ec) {
  auto kind = ec == std::errc::no_such_file_or_directory ? ErrorKind::NotFound : ErrorKind::Other;
  std::string text = path.empty() ? fmt::format("{}: {}", op, ec.message()) : fmt::format("{} {}: {}", op, path, ec.message());
  return Error(std::move(text), kind);
}

Error ErrnoError(std::string_view op, std::string_view path, int errnum) {
  // The generic category gives the number its errno meaning, so ENOENT matches the comparison in
  // SystemError.
  return SystemError(op, path, std::error_code(errnum, std::generic_category()));
}

}  // namespace tavrin::core
