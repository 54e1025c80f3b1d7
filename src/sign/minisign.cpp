/*
 * Reads minisign public keys and signature files and checks a message against them with libsodium.
 * Both parsers split the text into views of its lines and decode the base64 ones to a fixed number
 * of bytes, which keeps the offsets copied afterwards in range. Verify starts libsodium, parses
 * the signature file, picks the key by its id, and checks first the message's signature and then
 * the one over the trusted comment. Only after both does it take the channel and the timestamp out
 * of that comment.
 */
#include "sign/minisign.hpp"

#include <sodium.h>

#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tavrin::sign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Strict standard base64 of exactly `size` bytes.
template <std::size_t N>
core::Result<std::array<unsigned char, N>> decode(std::string_view text, std::string_view what) {
  std::array<unsigned char, N> out{};
  std::size_t length = 0;
  // No characters to ignore are given, so a space inside the text fails, and without an end
  // pointer the whole text has to be consumed. Too many bytes fail for lack of room in the buffer;
  // too few are caught by comparing the length with N.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != N)
    return core::Failf("{} is not base64 of {} bytes", what, N);
  return out;
}

// The lines of a text, each without its line feed and a carriage return before it; a final line feed
// ends the last line rather than starting an empty one.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into the caller's text, which has to outlive them. "a\r\nb\n" gives "a" and
  // "b", "a\n\n" gives "a" and an empty line, and an empty text gives no lines at all.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool ready() {
  // The static is initialised once, even with several threads calling, and a failed start is
  // remembered as well. sodium_init returns 1 when the library is already running, which counts as
  // started.
  static const bool started = sodium_init() >= 0;
  return started;
}

}  // namespace

std::string PublicKey::IdText() const {
  std::string text;
  // The id is stored with its lowest byte first, so it is printed from the back: the bytes 01 02
  // 03 04 05 06 07 08 become "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

core::Result<PublicKey> ParsePublicKey(std::string_view text) {
  auto all = lines(text);
  // The comment is dropped only when a second line follows it; a comment line alone goes on to the
  // decoder and fails there.
  if (all.size() == 2 && all[0].starts_with(kUntrusted)) all.erase(all.begin());
  if (all.size() != 1) return core::Failf("public key: one base64 line expected, with or without its comment line");
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10 below.
  auto bytes = decode<42>(all[0], "public key");
  if (!bytes) return core::Fail(bytes.error());
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return core::Failf("public key: not an Ed25519 key");
  PublicKey key;
  std::copy_n(bytes->begin() + 2, key.id.size(), key.id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

core::Result<Signature> ParseSignature(std::string_view text) {
  const auto all = lines(text);
  // An extra empty line at the end counts as a fifth line and fails.
  if (all.size() != 4)
    return core::Failf("signature file: {} lines instead of 4 (untrusted comment, signature, trusted comment, global signature)",
                       all.size());
  if (!all[0].starts_with(kUntrusted)) return core::Failf("signature file: the first line is not an untrusted comment");
  if (!all[2].starts_with(kTrusted)) return core::Failf("signature file: the third line is not a trusted comment");
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  auto line = decode<74>(all[1], "signature file: the signature line");
  if (!line) return core::Fail(line.error());
  auto global = decode<64>(all[3], "signature file: the global signature");
  if (!global) return core::Fail(global.error());

  Signature s;
  const std::string_view algorithm(reinterpret_cast<const char*>(line->data()), 2);
  // The two spellings differ only in the case of the second letter, and it decides what Verify
  // hands to the signature check: the digest or the message itself.
  if (algorithm == "ED") {
    s.prehashed = true;
  } else if (algorithm != "Ed") {
    return core::Failf("signature file: unknown signature algorithm");
  }
  std::copy_n(line->begin() + 2, s.keyId.size(), s.keyId.begin());
  std::copy_n(line->begin() + 10, s.signature.size(), s.signature.begin());
  s.trustedComment = all[2].substr(kTrusted.size());
  s.globalSignature = *global;
  return s;
}

core::Result<Verified> Verify(std::string_view message, std::string_view signatureFile, std::span<const PublicKey> keys) {
  if (!ready()) return core::Failf("signature: libsodium did not start");
  auto sig = ParseSignature(signatureFile);
  if (!sig) return core::Fail(sig.error());
  // Points into the caller's keys. The id only selects a key, and the first match wins; the proof
  // is the signature check below.
  const PublicKey* key = nullptr;
  for (const auto& k : keys)
    if (k.id == sig->keyId) {
      key = &k;
      break;
    }
  if (!key) {
    const PublicKey named{.id = sig->keyId};
    return core::Failf("signature: made with key {}, which is not one of the trusted keys", named.IdText());
  }

  // Declared outside the branch because signedBytes may point into it until the check is done.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* signedBytes = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t signedSize = message.size();
  if (sig->prehashed) {
    crypto_generichash(digest.data(), digest.size(), signedBytes, signedSize, nullptr, 0);
    signedBytes = digest.data();
    signedSize = digest.size();
  }
  if (crypto_sign_verify_detached(sig->signature.data(), signedBytes, signedSize, key->key.data()) != 0)
    return core::Failf("signature: does not match the signed file (key {})", key->IdText());

  // The global signature covers the file's signature and the trusted comment together.
  std::string global(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  // The order matters: the 64 raw signature bytes come first, then the comment without its prefix
  // and line ending.
  global += sig->trustedComment;
  if (crypto_sign_verify_detached(sig->globalSignature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key->key.data()) != 0)
    return core::Failf("signature: the trusted comment does not match its signature (key {})", key->IdText());
  // The field is a view into the parsed signature, which ends with this call, so the result gets a
  // string of its own.
  const auto channel = Field(sig->trustedComment, "channel");
  return Verified{.keyId = key->IdText(),
                  .trustedComment = sig->trustedComment,
                  .timestamp = Timestamp(sig->trustedComment),
                  .channel = channel ? std::optional<std::string>(*channel) : std::nullopt};
}

std::optional<std::string_view> Field(std::string_view comment, std::string_view name) {
  const std::string key = std::string(name) + ":";
  // A match in the middle of a word is passed over. For "channel" in "subchannel:x channel:beta",
  // the hit at 3 follows a "b", so the search goes on from 4 and finds the field at 13, with the
  // value "beta".
  for (std::size_t at = comment.find(key); at != std::string_view::npos; at = comment.find(key, at + 1)) {
    if (at > 0 && comment[at - 1] != '\t' && comment[at - 1] != ' ') continue;
    const std::string_view value = comment.substr(at + key.size());
    // Without a further separator the value runs to the end of the comment. A field with nothing
    // after its colon gives an empty view, not nullopt.
    return value.substr(0, value.find_first_of("\t "));
  }
  return std::nullopt;
}

std::optional<std::int64_t> Timestamp(std::string_view comment) {
  const auto digits = Field(comment, "timestamp");
  // Allowing digits only also refuses a sign, so "-5" and "+5" both give none.
  if (!digits || digits->empty() || digits->find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return core::ParseInt64(*digits);
}

}  // namespace tavrin::sign
