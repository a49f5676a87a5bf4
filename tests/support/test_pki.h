// Throw-away certificates for the signature tests, made once per test program: a trusted root
// with the installer's signer and a signer of another subject, a second root with a signer of
// the same subject, and a signer under an intermediate that its signatures do not carry.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "signer.h"

namespace testing_support {

struct TestPki {
  sign::CertAndKey root;                 // the trusted root
  sign::CertAndKey signer;               // "Lumacor Installer Signing" under root
  sign::CertAndKey other_subject;        // "Lumacor Other Signing" under root
  sign::CertAndKey other_root;           // an untrusted root
  sign::CertAndKey same_subject;         // "Lumacor Installer Signing" under other_root
  sign::CertAndKey intermediate;         // a CA under root
  sign::CertAndKey behind_intermediate;  // the installer's subject under intermediate
  sign::CertAndKey not_for_code;         // the installer's subject under root, for servers only

  static const TestPki& Get() {
    static const TestPki pki = Make();
    return pki;
  }

  // The image signed by `who` (with `chain` carried), as a signature block.
  static std::string Signed(std::string_view image, const sign::CertAndKey& who,
                            const std::string& chain = "") {
    std::string error;
    auto out = sign::SignInstaller(image, who.cert_pem, who.key_pem, chain, &error);
    EXPECT_TRUE(out) << error;
    return out.value_or("");
  }

 private:
  static sign::CertAndKey Cert(const char* name, const sign::CertAndKey* issuer, bool ca,
                               const char* usage = "codeSigning") {
    std::string error;
    auto made = sign::MakeCertificate(name, "Lumacor", issuer, ca, ca ? "" : usage, 30, &error);
    EXPECT_TRUE(made) << error;
    return made.value_or(sign::CertAndKey{});
  }

  static TestPki Make() {
    TestPki p;
    p.root = Cert("Lumacor Test Root", nullptr, true);
    p.signer = Cert("Lumacor Installer Signing", &p.root, false);
    p.other_subject = Cert("Lumacor Other Signing", &p.root, false);
    p.other_root = Cert("Lumacor Test Root", nullptr, true);
    p.same_subject = Cert("Lumacor Installer Signing", &p.other_root, false);
    p.intermediate = Cert("Lumacor Intermediate", &p.root, true);
    p.behind_intermediate = Cert("Lumacor Installer Signing", &p.intermediate, false);
    p.not_for_code = Cert("Lumacor Installer Signing", &p.root, false, "serverAuth");
    return p;
  }
};

}  // namespace testing_support
