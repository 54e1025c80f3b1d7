#pragma once
// Signing as the community's maintainers do with minisign, for the tests, the sample site and the demo:
// key pairs made from a name, and signature files in minisign's format. No key here belongs to the
// product; the test build of the launcher trusts TestKey() (its public key is test-key.pub).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::testing {

class SigningKey {
 public:
  // The key pair whose seed and key id are derived from `name`.
  explicit SigningKey(std::string_view name);

  // The base64 line of its minisign public key file.
  std::string PublicKey() const;
  // A signature file for `message`: prehashed ("ED", minisign's default) or plain ("Ed").
  std::string Sign(std::string_view message, std::string_view trustedComment, bool prehashed = true) const;

 private:
  std::array<unsigned char, 8> id_{};
  std::array<unsigned char, 32> public_{};
  std::array<unsigned char, 64> secret_{};
};

// The test build's key.
const SigningKey& TestKey();

// A trusted comment as the maintainers write it (minisign's default with the channel added):
// "timestamp:<t>\tfile:manifest.json\tchannel:<channel>".
std::string TrustedComment(std::int64_t timestamp, std::string_view channel = "main");

}  // namespace tavrin::testing
