#include "self_update/installer_signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>

#include "platform/files.h"
#include "self_update/openssl_handles.h"

namespace tool {
namespace {

// The piece of a file read at a time: large enough that the calls cost nothing next to the
// digest, small enough to stay in the cache.
constexpr size_t kFeedPieceBytes = 1 << 20;

using StorePtr = std::unique_ptr<X509_STORE, OpensslDeleter<X509_STORE_free>>;
using NamePtr = std::unique_ptr<X509_NAME, OpensslDeleter<X509_NAME_free>>;

// OpenSSL leaves its reasons in a per-thread queue; the results here say enough, and a stale
// queue would confuse the next TLS user of the thread.
struct ClearErrors {
  ~ClearErrors() { ERR_clear_error(); }
};

uint32_t ReadLe32(std::string_view bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

CmsPtr DecodeCms(std::string_view der) {
  if (der.empty() || der.size() > kMaxSignatureBytes) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return nullptr;
  // Exactly one signer: a second one could be anybody's and would not be compared.
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
  if (infos == nullptr || sk_CMS_SignerInfo_num(infos) != 1) return nullptr;
  return cms;
}

// The certificate the one signer info names, among those the signature carries.
X509* SignerCertificate(CMS_ContentInfo* cms) {
  if (CMS_set1_signers_certs(cms, nullptr, 0) < 0) return nullptr;
  CMS_SignerInfo* info = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  X509* signer = nullptr;
  CMS_SignerInfo_get0_algs(info, nullptr, &signer, nullptr, nullptr);
  return signer;
}

std::string NameDer(const X509_NAME* name) {
  unsigned char* out = nullptr;
  int length = i2d_X509_NAME(name, &out);
  if (length <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  OPENSSL_free(out);
  return der;
}

std::string NameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// A store of the PEM roots; nothing when the text holds no certificate.
StorePtr RootStore(std::string_view roots_pem) {
  if (roots_pem.empty() || roots_pem.size() > INT_MAX) return nullptr;
  BioPtr bio(BIO_new_mem_buf(roots_pem.data(), static_cast<int>(roots_pem.size())));
  StorePtr store(X509_STORE_new());
  if (!bio || !store) return nullptr;
  int count = 0;
  while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    if (X509_STORE_add_cert(store.get(), cert.get()) == 1) ++count;
  }
  if (count == 0) return nullptr;
  // The chain check itself asks for no particular purpose (code-signing certificates fail the
  // S/MIME default); the signer's own usage is checked below.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  return store;
}

param::ReadAtFn ReaderOf(platform::File& file) {
  return [&file](uint64_t offset, void* buffer, size_t size) {
    return file.ReadAt(offset, buffer, size);
  };
}

platform::File OpenForReading(std::string_view path) {
  return platform::File::Open(path, platform::File::Access::kRead,
                              platform::File::Disposition::kOpenExisting);
}

// Hands the image to a digest, in pieces; false when it cannot be read.
using ImageFeed = std::function<bool(EVP_MD_CTX* digest)>;

enum class ImageMatch { kYes, kNo, kUnreadable };

// The one signer's signature over its signed attributes holds, and their message digest is the
// image's. This is CMS_verify's check of a detached signature, with the image fed to the digest
// in large pieces instead of through a chain of 4 KiB buffer copies, so the check costs what
// hashing the image costs. Signatures without signed attributes are not accepted.
ImageMatch SignsImage(CMS_ContentInfo* cms, const ImageFeed& feed) {
  CMS_SignerInfo* info = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  if (CMS_signed_get_attr_count(info) <= 0 || CMS_SignerInfo_verify(info) != 1) {
    return ImageMatch::kNo;
  }
  const auto* expected = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
      info, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
  X509_ALGOR* digest_algorithm = nullptr;
  CMS_SignerInfo_get0_algs(info, nullptr, nullptr, &digest_algorithm, nullptr);
  if (expected == nullptr || digest_algorithm == nullptr) return ImageMatch::kNo;
  const ASN1_OBJECT* digest_oid = nullptr;
  X509_ALGOR_get0(&digest_oid, nullptr, nullptr, digest_algorithm);
  const EVP_MD* digest = EVP_get_digestbyobj(digest_oid);
  std::unique_ptr<EVP_MD_CTX, OpensslDeleter<EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
  if (digest == nullptr || !context || EVP_DigestInit_ex(context.get(), digest, nullptr) != 1) {
    return ImageMatch::kNo;
  }
  if (!feed(context.get())) return ImageMatch::kUnreadable;
  unsigned char actual[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool same = EVP_DigestFinal_ex(context.get(), actual, &length) == 1 &&
              static_cast<int>(length) == ASN1_STRING_length(expected) &&
              CRYPTO_memcmp(actual, ASN1_STRING_get0_data(expected), length) == 0;
  return same ? ImageMatch::kYes : ImageMatch::kNo;
}

bool SameName(const X509_NAME* name, std::string_view expected_der) {
  const auto* p = reinterpret_cast<const unsigned char*>(expected_der.data());
  NamePtr expected(d2i_X509_NAME(nullptr, &p, static_cast<long>(expected_der.size())));
  return expected && X509_NAME_cmp(name, expected.get()) == 0;
}

SignatureCheck VerifyFed(const ImageFeed& feed, std::string_view signature_der,
                         std::string_view roots_pem,
                         std::optional<std::string_view> expected_subject_der) {
  ClearErrors clear;
  StorePtr store = RootStore(roots_pem);
  if (!store) return SignatureCheck::kNoTrustedRoot;
  CmsPtr cms = DecodeCms(signature_der);
  // Signed content inside the signature would be a different document from the image.
  if (!cms || CMS_is_detached(cms.get()) != 1) return SignatureCheck::kBadSignature;
  X509* signer = SignerCertificate(cms.get());
  if (signer == nullptr) return SignatureCheck::kBadSignature;

  // The digest check first: it tells a damaged file from an untrusted one.
  ImageMatch match = SignsImage(cms.get(), feed);
  if (match != ImageMatch::kYes) {
    return match == ImageMatch::kUnreadable ? SignatureCheck::kUnreadable
                                            : SignatureCheck::kBadSignature;
  }
  // Then the chain, with the certificates the signature carries as intermediates.
  STACK_OF(X509)* carried = CMS_get1_certs(cms.get());
  std::unique_ptr<X509_STORE_CTX, OpensslDeleter<X509_STORE_CTX_free>> context(
      X509_STORE_CTX_new());
  bool chained = context && X509_STORE_CTX_init(context.get(), store.get(), signer, carried) == 1 &&
                 X509_verify_cert(context.get()) == 1;
  context.reset();
  sk_X509_pop_free(carried, X509_free);
  if (!chained || (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
    return SignatureCheck::kUntrusted;
  }
  if (expected_subject_der && !SameName(X509_get_subject_name(signer), *expected_subject_der)) {
    return SignatureCheck::kOtherSigner;
  }
  return SignatureCheck::kOk;
}

}  // namespace

std::optional<SignatureLayout> FindSignature(uint64_t file_size, const param::ReadAtFn& read_at) {
  param::EmbeddedBlock block = param::ReadEmbeddedBlock(file_size, read_at);
  uint64_t signed_end = block.status == param::BlockStatus::kOk ? block.offset : file_size;
  if (signed_end < kSignatureTrailerSize) return std::nullopt;

  std::string trailer;
  if (!param::ReadExactly(read_at, signed_end - kSignatureTrailerSize, trailer,
                          kSignatureTrailerSize)) {
    return std::nullopt;
  }
  if (std::string_view(trailer).substr(0, 8) != kSignatureMagic ||
      ReadLe32(std::string_view(trailer).substr(12)) != 0) {
    return std::nullopt;
  }
  uint32_t length = ReadLe32(std::string_view(trailer).substr(8));
  if (length == 0 || length > kMaxSignatureBytes || length > signed_end - kSignatureTrailerSize) {
    return std::nullopt;
  }
  SignatureLayout layout;
  layout.signed_end = signed_end;
  layout.image_size = signed_end - kSignatureTrailerSize - length;
  if (!param::ReadExactly(read_at, layout.image_size, layout.signature_der, length))
    return std::nullopt;
  return layout;
}

std::optional<SignatureLayout> FindSignature(std::string_view file) {
  return FindSignature(file.size(),
                       [file](uint64_t offset, void* buffer, size_t size) -> std::optional<size_t> {
                         if (offset >= file.size()) return 0;
                         size_t n = std::min<uint64_t>(size, file.size() - offset);
                         std::copy_n(file.data() + offset, n, static_cast<char*>(buffer));
                         return n;
                       });
}

std::string EncodeSignatureBlock(std::string_view signature_der) {
  std::string block(signature_der);
  block.append(kSignatureMagic);
  uint32_t length = static_cast<uint32_t>(signature_der.size());
  for (int i = 0; i < 4; ++i) block.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  block.append(4, '\0');
  return block;
}

std::string_view SignatureCheckName(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kOk:
      return "ok";
    case SignatureCheck::kUnreadable:
      return "unreadable";
    case SignatureCheck::kUnsigned:
      return "unsigned";
    case SignatureCheck::kBadSignature:
      return "bad signature";
    case SignatureCheck::kUntrusted:
      return "untrusted signer";
    case SignatureCheck::kOtherSigner:
      return "other signer";
    case SignatureCheck::kNoTrustedRoot:
      return "no trusted root";
    case SignatureCheck::kNoOwnSigner:
      return "running installer unsigned";
  }
  return "unknown";
}

std::optional<SignerName> SignatureSigner(std::string_view signature_der) {
  ClearErrors clear;
  CmsPtr cms = DecodeCms(signature_der);
  if (!cms) return std::nullopt;
  X509* signer = SignerCertificate(cms.get());
  if (signer == nullptr) return std::nullopt;
  SignerName name{NameDer(X509_get_subject_name(signer)), NameText(X509_get_subject_name(signer))};
  if (name.der.empty()) return std::nullopt;
  return name;
}

SignatureCheck VerifySignature(std::string_view image, std::string_view signature_der,
                               std::string_view roots_pem,
                               std::optional<std::string_view> expected_subject_der) {
  return VerifyFed(
      [image](EVP_MD_CTX* digest) {
        return EVP_DigestUpdate(digest, image.data(), image.size()) == 1;
      },
      signature_der, roots_pem, expected_subject_der);
}

SignatureCheck VerifyInstallerBytes(std::string_view file, std::string_view roots_pem,
                                    std::optional<std::string_view> expected_subject_der) {
  auto layout = FindSignature(file);
  if (!layout) return SignatureCheck::kUnsigned;
  return VerifySignature(file.substr(0, layout->image_size), layout->signature_der, roots_pem,
                         expected_subject_der);
}

SignatureCheck VerifyInstallerFile(std::string_view path, std::string_view roots_pem,
                                   std::optional<std::string_view> expected_subject_der) {
  platform::File file = OpenForReading(path);
  auto size = file.IsOpen() ? file.Size() : std::nullopt;
  if (!size) return SignatureCheck::kUnreadable;
  auto layout = FindSignature(*size, ReaderOf(file));
  if (!layout) return SignatureCheck::kUnsigned;
  // Read in pieces through the same handle: no copy of the whole image is held.
  auto feed = [&file, image_size = layout->image_size](EVP_MD_CTX* digest) {
    std::string buffer(kFeedPieceBytes, '\0');
    for (uint64_t done = 0; done < image_size;) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), image_size - done));
      auto n = file.ReadAt(done, buffer.data(), want);
      if (!n || *n == 0 || EVP_DigestUpdate(digest, buffer.data(), *n) != 1) return false;
      done += *n;
    }
    return true;
  };
  return VerifyFed(feed, layout->signature_der, roots_pem, expected_subject_der);
}

std::optional<SignerName> InstallerFileSigner(std::string_view path) {
  platform::File file = OpenForReading(path);
  auto size = file.IsOpen() ? file.Size() : std::nullopt;
  if (!size) return std::nullopt;
  auto layout = FindSignature(*size, ReaderOf(file));
  if (!layout) return std::nullopt;
  return SignatureSigner(layout->signature_der);
}

}  // namespace tool
