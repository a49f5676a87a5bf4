#include "test_ca.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "private_files.h"

namespace services {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Ten years of 365 days, counted from the moment of creation and not from the earlier start date.
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

// A failed generation gives an empty pointer, which MakeCaUnlocked checks.
KeyPtr NewKey() { return KeyPtr(EVP_RSA_gen(2048)); }

bool SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7f;  // a positive serial number
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (number == nullptr) return false;
  // Writes into the serial number that the certificate already owns, so only the BIGNUM has to be
  // freed.
  bool ok = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
  BN_free(number);
  return ok;
}

bool SetName(X509_NAME* name, const char* common_name) {
  // A length of -1 tells OpenSSL to measure the NUL-terminated value; the next -1 appends the
  // entry after the existing ones.
  auto add = [name](const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
  };
  return add("O", "Zenvora local services") && add("CN", common_name);
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context is where computed values come from: "hash" uses the subject's public key, and
  // "keyid:always" copies the issuer's key identifier. The key must therefore be set first, and
  // the CA must already carry its own identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `common_name`, issued by `issuer` (itself when null).
CertPtr NewCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new());
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !SetRandomSerial(cert.get())) return nullptr;
  // Valid from a day ago, so a clock that is slightly off does not reject it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  if (!SetName(X509_get_subject_name(cert.get()), common_name)) return nullptr;
  // For a self-signed certificate the issuer name is read from the certificate itself, so its
  // subject must be set before this point.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;
  bool ok = true;
  if (issuer == nullptr) {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_key_usage,
                      "critical,digitalSignature,keyEncipherment") &&
         AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
         AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
         AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok) return nullptr;
  // Signing comes last because the signature covers all fields and extensions set above; a later
  // change would invalidate it.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    return nullptr;
  }
  return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* file = key != nullptr ? OpenPrivateFile(path) : std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = cert != nullptr
                ? PEM_write_X509(file, cert) == 1
                : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(file) == 0 && ok;
}

// Makes the four files unless all exist; the caller holds the folder's lock.
bool MakeCaUnlocked(const CaFiles& files, const std::string& state_dir, std::string* error) {
  std::error_code ec;
  bool complete = true;
  for (const std::string* path :
       {&files.ca_cert, &files.ca_key, &files.server_cert, &files.server_key}) {
    complete = complete && std::filesystem::exists(*path, ec);
  }
  // A single missing file causes all four to be remade, since the server certificate only verifies
  // against the CA that signed it.
  if (complete) return true;

  KeyPtr ca_key = NewKey();
  KeyPtr server_key = NewKey();
  if (!ca_key || !server_key) {
    *error = "cannot generate keys";
    return false;
  }
  CertPtr ca = NewCert(ca_key.get(), "Zenvora local test CA", nullptr, nullptr);
  CertPtr server = ca ? NewCert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get()) : nullptr;
  if (!ca || !server) {
    *error = "cannot make certificates";
    return false;
  }
  // Each key goes out just before its certificate, and the first failed write stops the rest.
  if (!WritePem(files.ca_key, nullptr, ca_key.get()) ||
      !WritePem(files.ca_cert, ca.get(), nullptr) ||
      !WritePem(files.server_key, nullptr, server_key.get()) ||
      !WritePem(files.server_cert, server.get(), nullptr)) {
    *error = "cannot write the certificate files in " + state_dir;
    return false;
  }
  return true;
}

}  // namespace

CaFiles CaFilesIn(const std::string& state_dir) {
  // The values are matched by position, so this order must follow the order of the fields in
  // CaFiles.
  return {state_dir + "/ca.pem", state_dir + "/ca.key.pem", state_dir + "/server.pem",
          state_dir + "/server.key.pem"};
}

bool EnsureTestCa(const std::string& state_dir, std::string* error) {
  CaFiles files = CaFilesIn(state_dir);
  // Two servers starting on one fresh folder must not mix their keys: one makes them, the other
  // waits and finds them complete.
  FileLock lock(state_dir + "/ca.lock");
  if (!lock.locked()) {
    *error = "cannot lock " + state_dir + "/ca.lock";
    return false;
  }
  return MakeCaUnlocked(files, state_dir, error);
}

}  // namespace services
