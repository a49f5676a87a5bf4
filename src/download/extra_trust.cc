#include "download/extra_trust.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace kavro {
namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// The file's identity as far as the cache cares: a rewritten file is read again.
struct Stamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::string& path) {
  std::error_code ec;
  Stamp stamp;
  stamp.size = std::filesystem::file_size(path, ec);
  stamp.modified = std::filesystem::last_write_time(path, ec);
  return stamp;
}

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

// A new reference to the store of the system's authorities plus `ca_file`'s; null when the file
// cannot be read.
X509_STORE* SharedStore(const std::string& ca_file) {
  struct Entry {
    Stamp stamp;
    std::unique_ptr<X509_STORE, StoreFree> store;
  };
  static std::mutex mutex;
  static auto* stores = new std::map<std::string, Entry>();  // kept to the end: transfers may run
  Stamp stamp = StampOf(ca_file);
  std::lock_guard lock(mutex);
  Entry& entry = (*stores)[ca_file];
  if (!entry.store || !(entry.stamp == stamp)) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || !AddSystemAuthorities(store.get()) ||
        X509_STORE_load_file(store.get(), ca_file.c_str()) != 1) {
      stores->erase(ca_file);
      return nullptr;
    }
    entry = {stamp, std::move(store)};
  }
  X509_STORE_up_ref(entry.store.get());
  return entry.store.get();
}

CURLcode UseSharedStore(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = SharedStore(*static_cast<const std::string*>(user));
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);  // takes the reference
  return CURLE_OK;
}

}  // namespace

void SetExtraTrust(CURL* easy, const std::string& ca_file) {
  if (ca_file.empty()) return;
  // The store comes whole from the callback; libcurl's own reading of the bundle would be
  // thrown away with the context's first store.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &UseSharedStore);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&ca_file));
}

}  // namespace kavro
