#include <openssl/x509_vfy.h>

namespace tool {

// OpenSSL's own folder and bundle of the host's authorities.
void AddSystemAuthorities(X509_STORE* store) { X509_STORE_set_default_paths(store); }

}  // namespace tool
