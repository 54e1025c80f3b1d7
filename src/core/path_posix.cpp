// Paths and text on POSIX systems: a path is its bytes.

#include "core/path.hpp"

namespace tavrin::core {

std::filesystem::path PathFromUtf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.native(); }

}  // namespace tavrin::core
