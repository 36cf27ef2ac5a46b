// Adds a test's throw-away certificate authority to the local machine's
// root store of the Wine prefix, or removes it again:
//   root_cert add|remove Z:\path\to\ca.der
// Exits 0 on success, 1 otherwise.
#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring mode = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<char> der((std::istreambuf_iterator<char>(in)), {});
  if (der.empty()) return 1;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) return 1;
  bool ok = false;
  const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
  const auto size = static_cast<DWORD>(der.size());
  if (mode == L"add") {
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes, size, CERT_STORE_ADD_REPLACE_EXISTING,
                                          nullptr);
  } else if (mode == L"remove") {
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, bytes, size);
    PCCERT_CONTEXT found =
        cert ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr) : nullptr;
    ok = found && CertDeleteCertificateFromStore(found);  // frees `found`
    if (cert) CertFreeCertificateContext(cert);
  }
  CertCloseStore(store, 0);
  return ok ? 0 : 1;
}
