/*
 * Makes short-lived P-256 certificates with OpenSSL and points the process at them as its trust
 * store. TestCa signs itself once, then signs a fresh key and certificate for each issue() call,
 * handing both back as PEM text. TrustedCerts writes a PEM to a temporary folder and redirects the
 * OpenSSL environment variables there until it is destroyed.
 */
#include "support/test_ca_linux.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

std::string toPem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  return std::string(data, static_cast<size_t>(n));
}

std::string toPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // The null cipher leaves the key unencrypted, so loading it needs no passphrase.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

void setName(X509_NAME* name, const char* cn) {
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the extension builder both certificates; a self-signed one is passed as its
  // own issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("X509V3_EXT_conf_nid");
  // X509_add_ext stores a copy, so ext still has to be freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr newCert(EVP_PKEY* key, long serial) {
  CertPtr x(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  X509_set_pubkey(x.get(), key);
  return x;
}

}  // namespace

struct TestCa::Key {
  KeyPtr key{EVP_EC_gen("P-256"), EVP_PKEY_free};
  CertPtr cert{nullptr, X509_free};
};

TestCa::TestCa(const std::string& name) : key_(new Key) {
  key_->cert = newCert(key_->key.get(), 1);
  X509* ca = key_->cert.get();
  setName(X509_get_subject_name(ca), name.c_str());
  // The issuer is copied from the subject, so the subject must be set first.
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Signing comes last because the signature covers the names and extensions set above.
  X509_sign(ca, key_->key.get(), EVP_sha256());
  certPem_ = toPem(ca);
}

TestCa::~TestCa() { delete key_; }

IssuedCert TestCa::issue(const std::string& altNames) const {
  // Shared by all authorities in the process; the first issued certificate gets 101, while an
  // authority's own is 1.
  static long serial = 100;
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  CertPtr x = newCert(key.get(), ++serial);
  setName(X509_get_subject_name(x.get()), "servidor de teste");
  // Verification finds the signer by this name, so it has to equal the authority's subject.
  X509_set_issuer_name(x.get(), X509_get_subject_name(key_->cert.get()));
  addExtension(x.get(), key_->cert.get(), NID_subject_alt_name, altNames.c_str());
  addExtension(x.get(), key_->cert.get(), NID_basic_constraints, "CA:FALSE");
  addExtension(x.get(), key_->cert.get(), NID_ext_key_usage, "serverAuth");
  X509_sign(x.get(), key_->key.get(), EVP_sha256());
  return IssuedCert{toPem(x.get()), toPem(key.get())};
}

TrustedCerts::TrustedCerts(const std::string& pem) {
  char tmpl[] = "/tmp/lumesdale-trust-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  std::filesystem::create_directory(dir_ + "/dir");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // variable names it.
  std::ofstream(dir_ + "/ca.pem", std::ios::binary) << pem;
  file_.emplace("SSL_CERT_FILE", dir_ + "/ca.pem");
  certDir_.emplace("SSL_CERT_DIR", dir_ + "/dir");
}

TrustedCerts::~TrustedCerts() {
  // The old environment returns before the folder goes, so the variables don't point at deleted
  // files.
  file_.reset();
  certDir_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace testsupport
