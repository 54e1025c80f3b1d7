/*
 * Makes Ed25519 keys from names and writes public keys and signatures in minisign's text format.
 * The same name gives the same key pair and id in every run, so a stored public key keeps
 * matching. Sign makes two signatures: one over the message or its hash, and one that binds the
 * trusted comment to the first.
 */
#include "support/signing.hpp"

#include <sodium.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace tavrin::testing {

namespace {

// Hashes the text with BLAKE2b to exactly N bytes. The output length is part of the hash, so an
// 8-byte result is not the start of the 32-byte one for the same text.
template <std::size_t N>
std::array<unsigned char, N> derive(std::string_view text) {
  std::array<unsigned char, N> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  return out;
}

std::string base64(const unsigned char* bytes, std::size_t size) {
  // The length macro counts the terminating zero: 42 bytes need 56 characters, so 57 are reserved
  // and the last is cut off below.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

SigningKey::SigningKey(std::string_view name) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  // The seed and the id come from different texts, so the id that is published in each signature
  // gives away no part of the seed.
  const auto seed = derive<32>(fmt::format("tavrin test signing key: {}", name));
  id_ = derive<8>(fmt::format("tavrin test key id: {}", name));
  crypto_sign_seed_keypair(public_.data(), secret_.data(), seed.data());
}

std::string SigningKey::PublicKey() const {
  // The layout is fixed: 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all.
  std::string bytes = "Ed";
  bytes.append(reinterpret_cast<const char*>(id_.data()), id_.size());
  bytes.append(reinterpret_cast<const char*>(public_.data()), public_.size());
  return base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string SigningKey::Sign(std::string_view message, std::string_view trustedComment, bool prehashed) const {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t size = message.size();
  if (prehashed) {
    // From here data and size describe the 64-byte digest, so the signing call below serves both
    // forms.
    crypto_generichash(digest.data(), digest.size(), data, size, nullptr, 0);
    data = digest.data();
    size = digest.size();
  }
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, data, size, secret_.data());

  // The tag must match the branch above, because it tells a verifier whether to hash the message
  // first. With the id and signature the line holds 2 + 8 + 64 = 74 bytes.
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
  line.append(reinterpret_cast<const char*>(signature.data()), signature.size());

  // The second signature covers the 64 raw signature bytes followed by the comment text alone,
  // without the "trusted comment: " label. A changed comment therefore fails verification.
  std::string global(reinterpret_cast<const char*>(signature.data()), signature.size());
  global += trustedComment;
  std::array<unsigned char, crypto_sign_BYTES> globalSignature{};
  crypto_sign_detached(globalSignature.data(), nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       secret_.data());

  return fmt::format("untrusted comment: signature from the test key\n{}\ntrusted comment: {}\n{}\n",
                     base64(reinterpret_cast<const unsigned char*>(line.data()), line.size()), trustedComment,
                     base64(globalSignature.data(), globalSignature.size()));
}

// Built on the first call and shared by later ones; the language makes this initialization
// thread-safe.
const SigningKey& TestKey() {
  static const SigningKey key("the test build");
  return key;
}

std::string TrustedComment(std::int64_t timestamp, std::string_view channel) {
  return fmt::format("timestamp:{}\tfile:manifest.json\tchannel:{}", timestamp, channel);
}

}  // namespace tavrin::testing
