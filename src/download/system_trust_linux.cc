#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>

#include "download/system_trust.h"

namespace kavro {

// The system's authorities. Where they are kept one file per authority under hashed names (as
// Debian keeps them), they are looked up there when a chain needs one: reading the whole bundle
// takes 60 ms. Elsewhere, and when the environment names a bundle, the bundle is read.
bool AddSystemAuthorities(X509_STORE* store) {
  const char* dir = std::getenv(X509_get_default_cert_dir_env());
  if (!dir) dir = X509_get_default_cert_dir();
  bool hashed = false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".0") {
      hashed = true;
      break;
    }
  }
  if (!hashed || std::getenv(X509_get_default_cert_file_env())) {
    return X509_STORE_set_default_paths(store) == 1;
  }
  return X509_STORE_load_path(store, dir) == 1;
}

void UseSystemAuthorities(CURL*) {}

}  // namespace kavro
