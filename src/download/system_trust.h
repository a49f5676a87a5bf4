// The system's certificate authorities, one implementation per OS: the host's certificate folder
// or bundle on Linux (system_trust_linux.cc), the ROOT store on Windows (system_trust_win.cc),
// where OpenSSL's own folder means nothing and this build carries no bundle.
#pragma once

#include <curl/curl.h>

typedef struct x509_store_st X509_STORE;

namespace kavro {

// Adds the system's authorities to `store`; false when they could not be read.
bool AddSystemAuthorities(X509_STORE* store);

// Makes a transfer without an extra authority file trust the system's authorities: libcurl's
// default (the host's bundle) on Linux, the ROOT store on Windows (CURLSSLOPT_NATIVE_CA).
void UseSystemAuthorities(CURL* easy);

}  // namespace kavro
