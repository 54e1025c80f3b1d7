// Feeds arbitrary bytes to the manifest reader (decoding and every validation). A manifest that it accepts
// is written back the way the launcher caches it; that copy must read back to the same manifest, or the
// offline fallback would fail on a manifest that once passed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manifest/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin;
  auto m = manifest::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;
  std::string cached = core::Dump(manifest::ToJson(*m), 1);
  auto again = manifest::Parse(cached);
  if (!again || core::Dump(manifest::ToJson(*again), 1) != cached) __builtin_trap();
  return 0;
}
