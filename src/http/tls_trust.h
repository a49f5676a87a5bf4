// The extra certificate authority of the settings, added to the system's trusted set on both
// transports. Verification itself is never relaxed.
#pragma once

#include <string>

typedef struct x509_store_st X509_STORE;

namespace tool {

// Adds the certificates of the PEM file at `ca_file` (a host path) to `store`; true when the file
// was empty of meaning (no path) or loaded.
bool AddExtraAuthorities(X509_STORE* store, const std::string& ca_file);

// A new store with the system's default authorities plus the extra ones; the caller owns it.
X509_STORE* NewTrustStore(const std::string& ca_file);

}  // namespace tool
