// The extra certificate authority of the settings, added to the system's trusted set on both
// transports. Verification itself is never relaxed.
#pragma once

#include <string>

typedef struct x509_store_st X509_STORE;

namespace tool {

// A new store with the system's default authorities plus the extra ones; the caller owns it.
X509_STORE* NewTrustStore(const std::string& ca_file);

}  // namespace tool
