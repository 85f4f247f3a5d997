/*
 * Makes a key and a self-signed certificate in memory through OpenSSL and hands both back as PEM
 * text. The OpenSSL objects are held by smart pointers that free them on return. The key goes in
 * before the extensions, because one of them hashes it, and the signature comes last, because it
 * covers the rest. A step that is checked and fails ends the process, so there is no error for the
 * caller to handle.
 */
#include "tests/peers/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vesk::peers {
namespace {

// The free function is a template argument, so the deleter holds no state. It must return void,
// which is why BIO uses BIO_free_all and not BIO_free.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "test certificate: %s failed\n", what);
  std::abort();
}

// `what` completes the printed sentence: "signing" gives "test certificate: signing failed".
void check(bool ok, const char* what) {
  if (!ok) give_up(what);
}

// The certificate stands as both issuer and subject in the context, since it signs itself.
// X509_add_ext stores a copy, so the extension made here is freed here.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "an extension");
  check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
  X509_EXTENSION_free(ext);
}

// The pointer leads into the BIO's own memory, so the text is copied while the BIO is still alive.
std::string drain(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

TestCertificate make_test_certificate() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "the key");
  Cert cert(X509_new());
  check(cert != nullptr, "the certificate");
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  check(X509_set_pubkey(cert.get(), key.get()) == 1, "setting the public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // X509_sign returns the signature's length, not 1, hence the test for more than 0.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  TestCertificate out;
  Bio cert_bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "writing the certificate");
  out.certificate_pem = drain(cert_bio.get());
  Bio key_bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing the key");
  out.key_pem = drain(key_bio.get());
  return out;
}

}  // namespace vesk::peers
