// Paths and text on Windows: names are UTF-16, converted by the system, which puts U+FFFD for what does
// not convert (the C++ library's own conversion throws instead).

#include "core/path.hpp"
#include "core/windows.hpp"

namespace tavrin::core {

std::filesystem::path PathFromUtf8(std::string_view text) { return std::filesystem::path(WideFromUtf8(text)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return Utf8FromWide(path.native()); }

}  // namespace tavrin::core
