// Signing installer files, in memory: the maker's side of the installer signature (the check is
// the installer's own, self_update/installer_signature.h). Also makes throw-away certificates for
// tests and demonstrations; no key is ever kept in the repository.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sign {

struct CertAndKey {
  std::string cert_pem;
  std::string key_pem;
};

// A new P-256 key and a certificate for it, valid from an hour ago for `days` days. Without an
// issuer the certificate is self-signed. `ca` makes a certificate authority;
// `extended_key_usage` ("codeSigning", "serverAuth", ...; empty for none) becomes that extension.
// Nothing (with `error`) when OpenSSL fails.
std::optional<CertAndKey> MakeCertificate(std::string_view common_name,
                                          std::string_view organization, const CertAndKey* issuer,
                                          bool ca, const std::string& extended_key_usage, int days,
                                          std::string* error);

// The DER CMS signedData, detached, over `image`, by the certificate and key, carrying the
// signer's certificate and the `chain_pem` certificates (intermediates; may be empty).
std::optional<std::string> SignImage(std::string_view image, std::string_view cert_pem,
                                     std::string_view key_pem, std::string_view chain_pem,
                                     std::string* error);

// The installer file signed: its image (without an earlier signature and install JSON block)
// signed, the signature block behind it, and the earlier install JSON block with its trailer put
// back unchanged.
std::optional<std::string> SignInstaller(std::string_view file, std::string_view cert_pem,
                                         std::string_view key_pem, std::string_view chain_pem,
                                         std::string* error);

// A description of what a file carries: sizes of image, signature and install JSON block, the
// image's SHA-256, the signer's subject, issuer, serial number and validity. Nothing (with
// `error`) when the file carries no readable signature.
std::optional<std::string> DescribeInstaller(std::string_view file, std::string* error);

}  // namespace sign
