#pragma once

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace testsupport {

struct IssuedCert {
  std::string certPem;
  std::string keyPem;
};

// A throw-away certificate authority made in memory (P-256), for servers
// on loopback that a client verifies the ordinary way.
class TestCa {
 public:
  explicit TestCa(const std::string& name = "autoridade de teste");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certPem() const { return certPem_; }
  // A server certificate signed by this authority for a subjectAltName
  // list ("DNS:localhost,IP:127.0.0.1"), valid from an hour ago for a day.
  IssuedCert issue(const std::string& altNames) const;

 private:
  struct Key;
  Key* key_;
  std::string certPem_;
};

// Makes `pem` the only file of trusted certificates (SSL_CERT_FILE, which
// OpenSSL reads at every verification) while it lives; SSL_CERT_DIR points
// at an empty folder, so the system's authorities are left out too.
class TrustedCerts {
 public:
  explicit TrustedCerts(const std::string& pem);
  ~TrustedCerts();
  TrustedCerts(const TrustedCerts&) = delete;
  TrustedCerts& operator=(const TrustedCerts&) = delete;

 private:
  std::string dir_;
  std::optional<ScopedEnv> file_;
  std::optional<ScopedEnv> certDir_;
};

}  // namespace testsupport
