#include "support/test_server.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvex::wintest {
namespace {

bool trust_ca(const std::string& pem_path) {
  std::ifstream in(pem_path, std::ios::binary);
  std::ostringstream pem;
  pem << in.rdbuf();
  const std::string text = pem.str();
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return false;
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) return false;
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!root) return false;
  const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  return added;
}

}  // namespace

std::optional<std::string> test_server_origin() {
  static const std::optional<std::string> origin = []() -> std::optional<std::string> {
    const char* port = std::getenv("ORVEX_TEST_HTTPS_PORT");
    const char* ca = std::getenv("ORVEX_TEST_CA_FILE");
    if (!port || !ca || !trust_ca(ca)) return std::nullopt;
    return std::string("https://localhost:") + port;
  }();
  return origin;
}

}  // namespace orvex::wintest
