// Feeds arbitrary bytes to the installer state decoder, which reads "tavrin-state.json" from the profile.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/installer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tavrin::install::ParseState(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
