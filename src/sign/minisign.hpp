#pragma once
// Signatures in minisign's format: Ed25519 public keys and detached signature files, verified with
// libsodium. A signature file has four lines: an untrusted comment, the signature (algorithm, key id,
// Ed25519 signature of the file, or of its BLAKE2b-512 digest for the prehashed "ED"), the trusted
// comment, and the global signature over the signature and the trusted comment together.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin::sign {

using KeyID = std::array<unsigned char, 8>;

struct PublicKey {
  KeyID id{};
  std::array<unsigned char, 32> key{};

  // The key id as minisign prints it: 16 upper-case hexadecimal digits.
  std::string IdText() const;
};

// A public key: the base64 line of a minisign public key file, or the whole file with its untrusted
// comment line.
core::Result<PublicKey> ParsePublicKey(std::string_view text);

struct Signature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 digest is signed; "Ed": the file itself
  KeyID keyId{};
  std::array<unsigned char, 64> signature{};
  std::string trustedComment;  // without its "trusted comment: " prefix
  std::array<unsigned char, 64> globalSignature{};
};

// The four lines of a signature file, each ended by a line feed (or a carriage return and a line feed);
// the last line's ending may be missing. Anything else fails with the reason.
core::Result<Signature> ParseSignature(std::string_view text);

struct Verified {
  std::string keyId;           // the key that verified it, as IdText gives it
  std::string trustedComment;
  std::optional<std::int64_t> timestamp;  // the trusted comment's "timestamp:<unix seconds>"
  std::optional<std::string> channel;     // the trusted comment's "channel:<name>"
};

// Verifies `message` against the signature file with the key whose id the signature names: the
// signature of the file, then the global signature of the trusted comment.
core::Result<Verified> Verify(std::string_view message, std::string_view signatureFile, std::span<const PublicKey> keys);

// The value of a trusted comment's field "<name>:<value>": the first such field, at the comment's start
// or after a tab or a space, up to the next tab or space; none when the comment has no such field.
std::optional<std::string_view> Field(std::string_view trustedComment, std::string_view name);
// The "timestamp:<unix seconds>" of a trusted comment; none when it is missing or not a whole
// non-negative number.
std::optional<std::int64_t> Timestamp(std::string_view trustedComment);

}  // namespace tavrin::sign
