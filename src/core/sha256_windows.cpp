// SHA-256 from Windows CNG (BCrypt).

#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "core/sha256.hpp"

namespace tavrin::core {

namespace {

// The algorithm provider, opened once for the life of the process.
BCRYPT_ALG_HANDLE sha256Provider() {
  // The static is initialised once even when several threads arrive together, and the handle is
  // never closed, so every Impl can share it.
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) h = nullptr;
    return h;
  }();
  return provider;
}

}  // namespace

struct Sha256::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
  Impl() { ::BCryptCreateHash(sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0); }
  ~Impl() {
    if (hash) ::BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  while (!bytes.empty()) {
    // CNG takes a 32-bit length, so longer input goes in pieces: 5 GiB is hashed as 4294967295
    // bytes, then 1073741825.
    auto chunk = static_cast<ULONG>(std::min<size_t>(bytes.size(), ULONG_MAX));
    ::BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
    bytes.remove_prefix(chunk);
  }
}

// The hash object is created without the reusable flag, so finishing ends it: call this once, with
// no Update afterwards.
std::array<unsigned char, Sha256::kDigestSize> Sha256::finish() {
  std::array<unsigned char, kDigestSize> digest{};
  ::BCryptFinishHash(impl_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

}  // namespace tavrin::core
