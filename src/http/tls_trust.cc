#include "http/tls_trust.h"

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "download/system_trust.h"

namespace tool {

X509_STORE* NewTrustStore(const std::string& ca_file) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  kavro::AddSystemAuthorities(store);
  if (!ca_file.empty()) X509_STORE_load_file(store, ca_file.c_str());
  return store;
}

bool ServerCertificateTrusted(X509* leaf, STACK_OF_X509* intermediates, std::string_view host,
                              const std::string& ca_file) {
  if (leaf == nullptr || host.empty()) return false;
  std::string name(host);
  // OpenSSL parses addresses without brackets, so "[::1]" becomes "::1".
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(NewTrustStore(ca_file),
                                                                &X509_STORE_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                          &X509_STORE_CTX_free);
  if (!store || !context ||
      X509_STORE_CTX_init(context.get(), store.get(), leaf,
                          reinterpret_cast<STACK_OF(X509)*>(intermediates)) != 1) {
    return false;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // An address is matched against the certificate's IP addresses, anything else as a host name.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1 &&
      X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1) {
    // With no name set, X509_verify_cert would check the chain alone and accept another host's
    // certificate.
    return false;
  }
  return X509_verify_cert(context.get()) == 1;
}

}  // namespace tool
