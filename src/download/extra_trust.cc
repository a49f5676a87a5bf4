#include "download/extra_trust.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "download/system_trust.h"

namespace kavro {
namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// The file's bytes, which tell the cache whether it changed. Its size and modification time did
// not: on Windows the C runtime gives the time in whole seconds and a copied file keeps its
// source's, so an authority replaced by another of the same size went on being trusted.
std::optional<std::string> ReadCaFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Adds the certificates and revocation lists of `pem` to `store`, as X509_STORE_load_file does
// with a file: false when there is none.
bool AddPemAuthorities(X509_STORE* store, const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  STACK_OF(X509_INFO)* infos =
      bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (!infos) return false;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    if (info->crl && X509_STORE_add_crl(store, info->crl) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return added > 0;
}

// A new reference to the store of the system's authorities plus `ca_file`'s; null when the file
// cannot be read.
X509_STORE* SharedStore(const std::string& ca_file) {
  struct Entry {
    std::string pem;
    std::unique_ptr<X509_STORE, StoreFree> store;
  };
  static std::mutex mutex;
  static auto* stores = new std::map<std::string, Entry>();  // kept to the end: transfers may run
  std::optional<std::string> pem = ReadCaFile(ca_file);
  std::lock_guard lock(mutex);
  if (!pem) {
    stores->erase(ca_file);
    return nullptr;
  }
  Entry& entry = (*stores)[ca_file];
  if (!entry.store || entry.pem != *pem) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || !AddSystemAuthorities(store.get()) || !AddPemAuthorities(store.get(), *pem)) {
      stores->erase(ca_file);
      return nullptr;
    }
    entry = {std::move(*pem), std::move(store)};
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
  if (ca_file.empty()) {
    UseSystemAuthorities(easy);
    return;
  }
  // The store comes whole from the callback; libcurl's own reading of the bundle would be
  // thrown away with the context's first store.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &UseSharedStore);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&ca_file));
}

}  // namespace kavro
