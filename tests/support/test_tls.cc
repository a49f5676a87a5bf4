/*
 * Builds two authorities and three server certificates in memory with OpenSSL, writes them as PEM
 * files to a temporary folder and hands out the paths. Get() triggers this once; later calls
 * return the same paths. The OpenSSL objects are freed as soon as the files exist, while the
 * folder stays until the program ends.
 */
#include "support/test_tls.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace testing_support {
namespace {

// Plain owning pointers without a destructor: copies share the same objects, and Make() frees each
// pair once at its end.
struct Made {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // The context supplies the certificates from which values such as "hash" and "keyid" are
  // computed, so the subject's public key must be set before this is called.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  // -1 appends the extension. X509_add_ext stores a copy, so the local one is still ours to free.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `name` (an authority when `san` is empty), signed by `issuer` or by itself.
Made MakeCert(const char* name, const Made* issuer, const char* san) {
  // Counts up across calls, so the two authorities, which share a name, still get different serial
  // numbers.
  static long serial = 1;
  Made made;
  made.key = EVP_RSA_gen(2048);
  made.cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(made.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(made.cert), serial++);
  // Starting an hour in the past keeps the certificate valid when clocks differ slightly.
  X509_gmtime_adj(X509_getm_notBefore(made.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(made.cert), 7 * 24 * 3600);
  X509_set_pubkey(made.cert, made.key);
  X509_NAME* subject = X509_get_subject_name(made.cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509* issuer_cert = issuer ? issuer->cert : made.cert;
  X509_set_issuer_name(made.cert, X509_get_subject_name(issuer_cert));
  // A null `san` selects the authority branch. Server certificates get CA:FALSE and the names that
  // clients compare with the host they asked for.
  if (san == nullptr) {
    AddExtension(made.cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(made.cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(made.cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(made.cert, issuer_cert, NID_ext_key_usage, "serverAuth");
    AddExtension(made.cert, issuer_cert, NID_subject_alt_name, san);
  }
  AddExtension(made.cert, issuer_cert, NID_subject_key_identifier, "hash");
  // "keyid" is copied from the issuer's subject key identifier, so an issuer has to be finished
  // before it signs others.
  if (issuer) AddExtension(made.cert, issuer_cert, NID_authority_key_identifier, "keyid");
  // The signature covers everything set above, so it comes last; a later change would invalidate
  // it.
  X509_sign(made.cert, issuer ? issuer->key : made.key, EVP_sha256());
  return made;
}

// Through a file OpenSSL opens itself: a C runtime FILE handed to a static OpenSSL on Windows
// needs its "applink" shim.
std::string Write(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  BIO* file = BIO_new_file(path.string().c_str(), "wb");
  EXPECT_NE(file, nullptr) << path.string();
  if (file == nullptr) return path.string();
  if (cert) PEM_write_bio_X509(file, cert);
  if (key) PEM_write_bio_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  BIO_free(file);
  return path.string();
}

TlsIdentity Identity(const std::filesystem::path& folder, const std::string& name,
                     const Made& made) {
  return {Write(folder / (name + ".pem"), made.cert, nullptr),
          Write(folder / (name + ".key"), nullptr, made.key)};
}

// The folder of the PEM files, removed when the program ends.
struct Folder {
  std::filesystem::path path;
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

TestTls Make() {
  // Static, so the files outlive this call; its destructor removes them at program exit. The clock
  // count in the name keeps runs apart.
  static Folder folder{
      std::filesystem::temp_directory_path() /
      ("zenvora-tls-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))};
  std::filesystem::create_directories(folder.path);
  Made ca = MakeCert("Zenvora Test Authority", nullptr, nullptr);
  // Same name as the first authority but another key, so a client that trusts ca.pem has to reject
  // its certificates by key and signature, not by issuer name.
  Made other_ca = MakeCert("Zenvora Test Authority", nullptr, nullptr);
  const char* names = "IP:127.0.0.1,DNS:localhost";
  Made server = MakeCert("127.0.0.1", &ca, names);
  Made other = MakeCert("127.0.0.1", &other_ca, names);
  Made other_name = MakeCert("other.example", &ca, "DNS:other.example");
  TestTls tls;
  tls.ca_file = Write(folder.path / "ca.pem", ca.cert, nullptr);
  tls.server = Identity(folder.path, "server", server);
  tls.other_ca = Identity(folder.path, "other-ca", other);
  tls.other_name = Identity(folder.path, "other-name", other_name);
  for (Made* made : {&ca, &other_ca, &server, &other, &other_name}) {
    X509_free(made->cert);
    EVP_PKEY_free(made->key);
  }
  return tls;
}

}  // namespace

const TestTls& TestTls::Get() {
  static const TestTls tls = Make();
  return tls;
}

}  // namespace testing_support
