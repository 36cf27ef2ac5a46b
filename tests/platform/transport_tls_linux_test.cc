// wss:// against a loopback server with a certificate made here, trusted
// or not through SSL_CERT_FILE (which OpenSSL reads at every dial).

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/transport.h"
#include "support/ws_test_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::WsTestServer;

struct TestCert {
  std::string certPem;
  std::string keyPem;
};

// The pointer leads into the BIO's own memory, which has no terminating NUL, so the text is copied
// by length while the BIO is alive.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// A self-signed P-256 certificate for the given subjectAltName list
// ("DNS:localhost,IP:127.0.0.1").
TestCert makeCert(const char* altNames) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  // Valid from an hour ago until a day from now, so a small clock step does not make it "not yet
  // valid".
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("relay de teste"), -1,
                             -1, 0);
  // Issuer and subject are the same name, which together with signing by its own key makes the
  // certificate self-signed.
  X509_set_issuer_name(x.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, altNames}, std::pair{NID_basic_constraints, "CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, so the extension still has to be freed here.
    X509_add_ext(x.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field set above; a later change would
  // invalidate it.
  X509_sign(x.get(), key.get(), EVP_sha256());

  TestCert out;
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(certBio.get(), x.get());
  out.certPem = bioText(certBio.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher or passphrase is given, so the key is written unencrypted and can be loaded without
  // a prompt.
  PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.keyPem = bioText(keyBio.get());
  return out;
}

// Makes `cert` the only file of trusted certificates while it lives.
class TrustedFile {
 public:
  explicit TrustedFile(const std::string& pem) {
    char tmpl[] = "/tmp/lumesdale-ca-XXXXXX";
    int fd = mkstemp(tmpl);
    // mkstemp has replaced the X's in the array by now; copied any earlier, the path would name no
    // file.
    path_ = tmpl;
    EXPECT_EQ(write(fd, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
    ::close(fd);
    const char* old = getenv("SSL_CERT_FILE");
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    if (old) old_ = old;
    setenv("SSL_CERT_FILE", path_.c_str(), 1);
  }
  ~TrustedFile() {
    // An unset variable is unset again rather than left empty, so later dials see the environment
    // as it was.
    if (old_)
      setenv("SSL_CERT_FILE", old_->c_str(), 1);
    else
      unsetenv("SSL_CERT_FILE");
    std::remove(path_.c_str());
  }

 private:
  std::string path_;
  std::optional<std::string> old_;
};

DialOptions testOptions() {
  DialOptions o;
  o.handshakeLimit = 20s;
  o.writeLimit = 20s;
  o.proxyEnvironment = ProxyEnvironment{};
  return o;
}

TEST(TransportTls, RefusesAnUntrustedCertificate) {
  TestCert cert = makeCert("DNS:localhost,IP:127.0.0.1");
  WsTestServer::Options so;
  so.certPem = cert.certPem;
  so.keyPem = cert.keyPem;
  WsTestServer server(so);
  auto c = makeTransport()->dial("wss://localhost:" + std::to_string(server.port()) + "/agent", testOptions(), nullptr);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "conectar ao servidor: TLS: certificado recusado: self-signed certificate");
  // No request reached the server, so the dial ended at the certificate, before any HTTP was sent.
  EXPECT_TRUE(server.hosts().empty());
}

TEST(TransportTls, ChecksTheHostNameOfATrustedCertificate) {
  struct Case {
    int line;
    const char* altNames;
    const char* host;
    const char* want;  // empty: the dial succeeds
  };
  const Case cases[] = {
      {__LINE__, "DNS:localhost", "localhost", ""},
      {__LINE__, "IP:127.0.0.1", "127.0.0.1", ""},
      {__LINE__, "DNS:relay.example", "localhost",
       "conectar ao servidor: TLS: certificado recusado: hostname mismatch"},
      {__LINE__, "DNS:localhost", "127.0.0.1",
       "conectar ao servidor: TLS: certificado recusado: IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TestCert cert = makeCert(c.altNames);
    // Has to exist before the dial and goes away at the end of each round, so that no case trusts
    // the certificate of an earlier one.
    TrustedFile trust(cert.certPem);
    WsTestServer::Options so;
    so.certPem = cert.certPem;
    so.keyPem = cert.keyPem;
    WsTestServer server(so);
    auto conn = makeTransport()->dial(std::string("wss://") + c.host + ":" + std::to_string(server.port()) + "/agent",
                                      testOptions(), nullptr);
    if (*c.want) {
      ASSERT_FALSE(conn.ok());
      EXPECT_EQ(conn.error().message(), c.want);
      continue;
    }
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    // A message sent and echoed shows that the link carries data over TLS, not merely that the
    // handshake passed.
    ASSERT_TRUE((*conn)->write(Connection::Kind::kText, "seguro").ok());
    auto f = (*conn)->read(base::Clock::now() + 20s);
    ASSERT_TRUE(f.ok()) << f.error().message();
    EXPECT_EQ(f->data, "seguro");
  }
}

}  // namespace
}  // namespace platform
