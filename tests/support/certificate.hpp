/*
 * Builds the whole certificate in the constructor, which throws std::runtime_error when a checked
 * step fails, so later calls find it signed.
 */
#pragma once
// A self-signed certificate for 127.0.0.1 and its key, made when the object is: the identity of a test's
// HTTPS server and, as PEM text, the one authority its client trusts.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tavrin::testing {

class SelfSignedCertificate {
 public:
  SelfSignedCertificate() : key_(EVP_EC_gen("P-256"), EVP_PKEY_free), cert_(X509_new(), X509_free) {
    X509* x = cert_.get();
    if (!key_ || !x) throw std::runtime_error("certificate: no key or certificate");
    // The field counts from zero: 2 means version 3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Starts an hour back, so a slightly slow clock does not find it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key_.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equal to subject makes it self-signed in form.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    // Clients match an IP address against this extension.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    if (!san || !X509_add_ext(x, san, -1)) throw std::runtime_error("certificate: no subject alternative name");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(san);
    // Comes last, because the signature covers all fields set above.
    if (!X509_sign(x, key_.get(), EVP_sha256())) throw std::runtime_error("certificate: cannot sign");
  }

  // Borrowed, like Key(): the object keeps ownership.
  X509* Cert() const { return cert_.get(); }
  EVP_PKEY* Key() const { return key_.get(); }

  // The certificate as PEM text.
  std::string Pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert_.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // Copies, since the data belongs to the BIO freed on return.
    return std::string(data, static_cast<std::size_t>(size));
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::unique_ptr<X509, decltype(&X509_free)> cert_;
};

}  // namespace tavrin::testing
