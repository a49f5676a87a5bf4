// The signature of an installer file and its check. A signed installer file is laid out as
//   image | signature | signature trailer | [install JSON block | 40-byte install trailer]
// The signature is a DER CMS (PKCS #7) signedData, detached, over exactly the image bytes. Its
// 16-byte trailer:
//   offset 0, 8 bytes: "ZVSIGNv1"
//   offset 8, 4 bytes: L, the signature's length in bytes, little-endian
//   offset 12, 4 bytes: zero
// The install JSON block stays outside the signed part, so stamping a channel's configuration
// onto a signed installer (or replacing it) keeps the signature valid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "global_config/install_trailer.h"

namespace tool {

inline constexpr size_t kSignatureTrailerSize = 16;
inline constexpr std::string_view kSignatureMagic = "ZVSIGNv1";
// Far above any real signature (a few kilobytes with its chain); a larger L is a damaged file.
inline constexpr uint32_t kMaxSignatureBytes = 1u << 20;

struct SignatureLayout {
  uint64_t image_size = 0;    // the signed bytes are [0, image_size)
  uint64_t signed_end = 0;    // where the install JSON block starts (the file size without one)
  std::string signature_der;  // the CMS signedData
};

// Finds the signature of a file of `file_size` bytes; nothing when the file carries none or its
// trailer is damaged (bad magic, a length beyond the file or above kMaxSignatureBytes).
std::optional<SignatureLayout> FindSignature(uint64_t file_size, const param::ReadAtFn& read_at);
std::optional<SignatureLayout> FindSignature(std::string_view file);

// The signature followed by its trailer, to be put right behind the image.
std::string EncodeSignatureBlock(std::string_view signature_der);

// Why a file was accepted or refused, in the order the checks run.
enum class SignatureCheck {
  kOk,
  kUnreadable,     // the file cannot be read
  kUnsigned,       // no signature block
  kBadSignature,   // not a detached signedData with one signer, or the image does not match it
  kUntrusted,      // the signer does not chain to a trusted root, or may not sign code
  kOtherSigner,    // the signer's subject is not the expected one
  kNoTrustedRoot,  // no root certificate is configured
  kNoOwnSigner,    // the running installer carries no readable signer
};

std::string_view SignatureCheckName(SignatureCheck check);

// The signer certificate's subject as DER, for comparison, and as one line of text, for people.
struct SignerName {
  std::string der;
  std::string text;  // "CN=...,O=..." (RFC 2253)
};

// The signer named in a signature, without checking the signature (a running installer reads its
// own signer this way). Nothing when the signature cannot be decoded or names no signer.
std::optional<SignerName> SignatureSigner(std::string_view signature_der);

// Checks that `signature_der` signs exactly `image`, that its signer chains to one of the
// `roots_pem` certificates (PEM, one or more; the system's trust store is not used), that the
// signer may sign code (no extended key usage, or one that names code signing), and, when
// `expected_subject_der` is given, that the signer's subject equals it.
SignatureCheck VerifySignature(std::string_view image, std::string_view signature_der,
                               std::string_view roots_pem,
                               std::optional<std::string_view> expected_subject_der);

// The same over a whole installer file in memory.
SignatureCheck VerifyInstallerBytes(std::string_view file, std::string_view roots_pem,
                                    std::optional<std::string_view> expected_subject_der);
// The same over the installer file at `path` (a Windows path), read through one handle: what is
// checked is what was read, whatever happens to the file meanwhile.
SignatureCheck VerifyInstallerFile(std::string_view path, std::string_view roots_pem,
                                   std::optional<std::string_view> expected_subject_der);

// The signer named in the signature of the file at `path`, read without checking the signature.
std::optional<SignerName> InstallerFileSigner(std::string_view path);

}  // namespace tool
