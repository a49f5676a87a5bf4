#include "download/extra_trust.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace kavro {
namespace {

CURLcode AddAuthorities(CURL*, void* ssl_ctx, void* user) {
  const auto* ca_file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  return X509_STORE_load_file(store, ca_file->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

void SetExtraTrust(CURL* easy, const std::string& ca_file) {
  if (ca_file.empty()) return;
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &AddAuthorities);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&ca_file));
}

}  // namespace kavro
