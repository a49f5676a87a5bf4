#include "http/tls_trust.h"

#include <openssl/x509_vfy.h>

namespace tool {
namespace {

bool AddExtraAuthorities(X509_STORE* store, const std::string& ca_file) {
  if (ca_file.empty()) return true;
  return X509_STORE_load_file(store, ca_file.c_str()) == 1;
}

}  // namespace

X509_STORE* NewTrustStore(const std::string& ca_file) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  X509_STORE_set_default_paths(store);
  AddExtraAuthorities(store, ca_file);
  return store;
}

}  // namespace tool
