/*
 * Signs installer images with detached CMS signatures, describes signed files and issues
 * certificates, all in memory through OpenSSL. Split is the common first step for files: it
 * separates the signed image from an earlier signature and the install JSON block. SignInstaller
 * passes the image to SignImage and joins the pieces again, while DescribeInstaller decodes the
 * signature that Split found. MakeCertificate stands apart, but its PEM output is what SignImage
 * takes as certificate and key. OpenSSL failures go through Fail, which also empties the error
 * queue so that an old error is not blamed for a later failure.
 */
#include "signer.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>
#include <sstream>

#include "global_config/install_trailer.h"
#include "self_update/installer_signature.h"
#include "self_update/openssl_handles.h"

namespace sign {
namespace {

using tool::BioPtr;
using tool::CmsPtr;
using tool::OpensslDeleter;
using tool::X509Ptr;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpensslDeleter<EVP_PKEY_free>>;

// Frees the certificates along with the stack. It is a function of its own because the deleter
// calls a function with one argument, and sk_X509_pop_free needs two.
void X509StackFree(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OpensslDeleter<X509StackFree>>;

// The reason OpenSSL left, or `what` alone; the queue is emptied either way.
std::nullopt_t Fail(std::string* error, const std::string& what) {
  // This takes the oldest queued error; the later ones are dropped by the clear below. Returning
  // nullopt_t lets callers with different optional types write `return Fail(...)`.
  unsigned long code = ERR_get_error();
  if (error != nullptr) {
    *error = what;
    if (code != 0) {
      char text[256];
      ERR_error_string_n(code, text, sizeof text);
      *error += std::string(": ") + text;
    }
  }
  ERR_clear_error();
  return std::nullopt;
}

// The BIO reads the caller's bytes without copying them, so `text` must outlive it.
BioPtr ReadBio(std::string_view text) {
  // OpenSSL takes the length as an int. Longer input gives null, which SignImage reports as an
  // image too large to sign.
  if (text.size() > INT_MAX) return nullptr;
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The bytes belong to the BIO, so they are copied out before the caller frees it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// Takes the first certificate in the text and ignores later ones; null when none can be read.
X509Ptr ReadCert(std::string_view pem) {
  BioPtr bio = ReadBio(pem);
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr ReadKey(std::string_view pem) {
  BioPtr bio = ReadBio(pem);
  // With no callback given, OpenSSL's default one asks at the terminal for the passphrase of an
  // encrypted key.
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool AddExtension(X509* cert, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
  // Position -1 appends.
  bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

bool SetRandomSerial(X509* cert) {
  std::unique_ptr<BIGNUM, OpensslDeleter<BN_free>> number(BN_new());
  // At most 63 bits keeps the serial positive and within eight bytes of DER. The number is written
  // straight into the certificate's own serial field.
  return number && BN_rand(number.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr;
}

std::string Pem(const X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  return BioText(bio.get());
}

std::string Pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  return BioText(bio.get());
}

std::string NameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The RFC 2253 form lists the name in reverse: MakeCertificate adds O before CN, and this prints
  // CN first.
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  return BioText(bio.get());
}

std::string TimeText(const ASN1_TIME* time) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || ASN1_TIME_print(bio.get(), time) != 1) return {};
  return BioText(bio.get());
}

std::string SerialText(const X509* cert) {
  std::unique_ptr<BIGNUM, OpensslDeleter<BN_free>> number(
      ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!number) return {};
  char* hex = BN_bn2hex(number.get());
  std::string text = hex != nullptr ? hex : "";
  // OPENSSL_free accepts null, so a failed conversion needs no branch of its own.
  OPENSSL_free(hex);
  return text;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3A becomes "3a".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

// The file split into its signed image, its signature (if any) and its install JSON block with
// trailer (if any).
struct Parts {
  // `image` and `config` are views into the file given to Split, so that buffer must outlive the
  // Parts.
  std::string_view image;
  std::optional<tool::SignatureLayout> signature;
  std::string_view config;
};

Parts Split(std::string_view file) {
  Parts parts;
  // The install JSON block lies at the end, so it is cut off before the signature is looked for.
  // With a 1000-byte image, a 200-byte signature block and 50 bytes of JSON and trailer, offset is
  // 1200, the signature is sought in the first 1200 bytes, and image becomes the first 1000. When
  // no block is recognised, the whole file is searched.
  param::EmbeddedBlock block = param::ReadEmbeddedBlock(file);
  std::string_view rest = file;
  if (block.status == param::BlockStatus::kOk) {
    rest = file.substr(0, block.offset);
    parts.config = file.substr(block.offset);
  }
  parts.signature = tool::FindSignature(rest);
  parts.image = parts.signature ? rest.substr(0, parts.signature->image_size) : rest;
  return parts;
}

}  // namespace

std::optional<CertAndKey> MakeCertificate(std::string_view common_name,
                                          std::string_view organization, const CertAndKey* issuer,
                                          bool ca, const std::string& extended_key_usage, int days,
                                          std::string* error) {
  KeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  if (!key || !cert) return Fail(error, "cannot make a key");
  // Both stay null without an issuer, and the new certificate then signs itself with its own key.
  X509Ptr issuer_cert;
  KeyPtr issuer_key;
  if (issuer != nullptr) {
    issuer_cert = ReadCert(issuer->cert_pem);
    issuer_key = ReadKey(issuer->key_pem);
    if (!issuer_cert || !issuer_key) return Fail(error, "cannot read the issuer");
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require. The end is
  // counted from now, not from the start: 365 days gives a span of 365 days and one hour.
  bool ok = X509_set_version(cert.get(), 2) == 1 && SetRandomSerial(cert.get()) &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1;
  if (ok && !organization.empty()) {
    ok = X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(organization.data()),
                                    static_cast<int>(organization.size()), -1, 0) == 1;
  }
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(common_name.data()),
                                        static_cast<int>(common_name.size()), -1, 0) == 1;
  X509* signer_cert = issuer_cert ? issuer_cert.get() : cert.get();
  EVP_PKEY* signer_key = issuer_key ? issuer_key.get() : key.get();
  // This must follow the subject entries, because a self-signed certificate copies its own
  // finished subject as issuer.
  ok = ok && X509_set_issuer_name(cert.get(), X509_get_subject_name(signer_cert)) == 1;
  X509V3_CTX context;
  // The context tells the extensions which certificates to draw on: "hash" uses the new
  // certificate's public key, which is why that was set earlier, and "keyid:always" needs the
  // issuer's subject key identifier and fails without one.
  X509V3_set_ctx(&context, signer_cert, cert.get(), nullptr, nullptr, 0);
  ok = ok &&
       AddExtension(cert.get(), &context, NID_basic_constraints,
                    ca ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
       AddExtension(cert.get(), &context, NID_key_usage,
                    ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
       AddExtension(cert.get(), &context, NID_subject_key_identifier, "hash") &&
       (issuer == nullptr ||
        AddExtension(cert.get(), &context, NID_authority_key_identifier, "keyid:always")) &&
       (extended_key_usage.empty() ||
        AddExtension(cert.get(), &context, NID_ext_key_usage, extended_key_usage.c_str())) &&
       X509_sign(cert.get(), signer_key, EVP_sha256()) > 0;
  if (!ok) return Fail(error, "cannot make the certificate");
  CertAndKey made{Pem(cert.get()), Pem(key.get())};
  if (made.cert_pem.empty() || made.key_pem.empty()) {
    return Fail(error, "cannot write PEM");
  }
  return made;
}

std::optional<std::string> SignImage(std::string_view image, std::string_view cert_pem,
                                     std::string_view key_pem, std::string_view chain_pem,
                                     std::string* error) {
  X509Ptr cert = ReadCert(cert_pem);
  KeyPtr key = ReadKey(key_pem);
  if (!cert) return Fail(error, "cannot read the certificate");
  if (!key) return Fail(error, "cannot read the private key");
  // Catches a certificate and key that were mixed up before any signature is made with them.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return Fail(error, "the key does not belong to the certificate");
  }
  X509StackPtr chain(sk_X509_new_null());
  BioPtr chain_bio = ReadBio(chain_pem);
  if (!chain || !chain_bio) return Fail(error, "out of memory");
  // Reads one certificate per pass until no more can be read. A successful push hands it to the
  // stack; after a failed one it must be freed here.
  while (X509* extra = PEM_read_bio_X509(chain_bio.get(), nullptr, nullptr, nullptr)) {
    if (sk_X509_push(chain.get(), extra) <= 0) {
      X509_free(extra);
      return Fail(error, "out of memory");
    }
  }
  ERR_clear_error();  // the end of the chain text
  BioPtr content = ReadBio(image);
  if (!content) return Fail(error, "the image is too large to sign");
  // Detached leaves the image out of the signature, and binary keeps OpenSSL from translating line
  // endings, so the exact bytes are signed. The signer's certificate is included by default, next
  // to the chain.
  CmsPtr cms(CMS_sign(cert.get(), key.get(), chain.get(), content.get(),
                      CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
  if (!cms) return Fail(error, "cannot sign");
  unsigned char* der = nullptr;
  // Given a null pointer, OpenSSL allocates the buffer itself; it is copied into a string and then
  // released.
  int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) return Fail(error, "cannot encode the signature");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

std::optional<std::string> SignInstaller(std::string_view file, std::string_view cert_pem,
                                         std::string_view key_pem, std::string_view chain_pem,
                                         std::string* error) {
  // An earlier signature is in neither `image` nor `config`, so signing again replaces it instead
  // of adding a second one. The install JSON block goes back behind the new signature and stays
  // outside the signed bytes.
  Parts parts = Split(file);
  auto der = SignImage(parts.image, cert_pem, key_pem, chain_pem, error);
  if (!der) return std::nullopt;
  std::string out(parts.image);
  out += tool::EncodeSignatureBlock(*der);
  out += parts.config;
  return out;
}

// Only decodes and prints; whether the signature matches the image or its certificate is trusted
// is not checked here.
std::optional<std::string> DescribeInstaller(std::string_view file, std::string* error) {
  Parts parts = Split(file);
  if (!parts.signature) return Fail(error, "no signature");
  const std::string& der = parts.signature->signature_der;
  // d2i moves the pointer it is given forward, so it gets this separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  // Links each signer entry to its certificate among those carried. Without this step the loop
  // below would get null signers. A count of zero is no error and shows up there as a certificate
  // not carried.
  if (!cms || CMS_set1_signers_certs(cms.get(), nullptr, 0) < 0) {
    return Fail(error, "the signature cannot be decoded");
  }
  std::ostringstream out;
  // `config` includes the trailer, so its size is subtracted to show the length of the JSON alone.
  out << "image: " << parts.image.size() << " bytes, sha256 " << Sha256Hex(parts.image) << "\n"
      << "signature: " << der.size() << " bytes\n"
      << "install JSON block: "
      << (parts.config.empty()
              ? std::string("none")
              : std::to_string(parts.config.size() - param::kTrailerSize) + " bytes (not signed)")
      << "\n";
  // The list and the signer certificates taken from it still belong to `cms` and must not be freed
  // here.
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
  for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
    X509* signer = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, &signer, nullptr, nullptr);
    if (signer == nullptr) {
      out << "signer: certificate not carried\n";
      continue;
    }
    out << "signer: " << NameText(X509_get_subject_name(signer)) << "\n"
        << "issuer: " << NameText(X509_get_issuer_name(signer)) << "\n"
        << "serial: " << SerialText(signer) << "\n"
        << "valid: " << TimeText(X509_get0_notBefore(signer)) << " to "
        << TimeText(X509_get0_notAfter(signer)) << "\n";
  }
  // Drops errors that printing may have queued, so that a later Fail does not report them.
  ERR_clear_error();
  return out.str();
}

}  // namespace sign
