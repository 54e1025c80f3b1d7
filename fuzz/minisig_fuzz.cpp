// Feeds arbitrary bytes to the minisign readers: as a signature file verified over the empty file with
// the test build's key (the seeds hold one that verifies), and as a public key. A signature that verifies
// must carry what its trusted comment says.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sign/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin;
  static const std::vector<sign::PublicKey> keys{*sign::ParsePublicKey(TAVRIN_TEST_MANIFEST_KEY)};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = sign::ParseSignature(text);
  auto verified = sign::Verify("", text, keys);
  if (verified && (!parsed || verified->trustedComment != parsed->trustedComment ||
                   verified->timestamp != sign::Timestamp(parsed->trustedComment)))
    __builtin_trap();
  (void)sign::ParsePublicKey(text);
  return 0;
}
