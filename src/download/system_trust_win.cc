#include <windows.h>

#include <wincrypt.h>

#include <openssl/x509.h>

#include "download/system_trust.h"

namespace kavro {

bool AddSystemAuthorities(X509_STORE* store) {
  HCERTSTORE roots = ::CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr) return false;
  const CERT_CONTEXT* cert = nullptr;
  while ((cert = ::CertEnumCertificatesInStore(roots, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    if (X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) {
      X509_STORE_add_cert(store, x509);
      X509_free(x509);
    }
  }
  ::CertCloseStore(roots, 0);
  return true;
}

// libcurl with OpenSSL reads the ROOT store into each connection's store itself.
void UseSystemAuthorities(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace kavro
