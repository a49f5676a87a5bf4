// The extra certificate authority of the settings, added to the system's trusted set on both
// transports. Verification itself is never relaxed.
#pragma once

#include <string>
#include <string_view>

typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;
typedef struct stack_st_X509 STACK_OF_X509;

namespace tool {

// A new store with the system's authorities (download/system_trust.h) plus the extra ones; the
// caller owns it.
X509_STORE* NewTrustStore(const std::string& ca_file);

// Whether `leaf`, with the intermediates the server sent (may be null), chains to an authority of
// NewTrustStore(ca_file) as a TLS server certificate and names `host` (a DNS name, an IPv4
// address or an IPv6 address with or without brackets).
bool ServerCertificateTrusted(X509* leaf, STACK_OF_X509* intermediates, std::string_view host,
                              const std::string& ca_file);

}  // namespace tool
