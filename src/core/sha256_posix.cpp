// SHA-256 from OpenSSL's libcrypto.

#include <openssl/evp.h>

#include "core/sha256.hpp"

namespace tavrin::core {

// Owns the OpenSSL context, which keeps the running state between Update calls.
struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }
// Defaulted here because unique_ptr needs the complete Impl to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

std::array<unsigned char, Sha256::kDigestSize> Sha256::finish() {
  std::array<unsigned char, kDigestSize> digest{};
  unsigned int len = 0;
  // Ends the computation: the context takes no more data unless initialised again.
  EVP_DigestFinal_ex(impl_->ctx, digest.data(), &len);
  return digest;
}

}  // namespace tavrin::core
