// The installer signature: where it sits in a file, and every reason a file is refused.
#include "self_update/installer_signature.h"

#include <gtest/gtest.h>

#include "global_config/install_trailer.h"
#include "support/test_pki.h"

namespace tool {
namespace {

using testing_support::TestPki;

using namespace std::literals;
// The sv suffix takes the length from the literal, so the zero byte inside and the text behind it
// belong to the image. Built from a plain character pointer, the view would end at that zero.
constexpr std::string_view kImage = "MZ\x90 an installer image with\0 zero bytes"sv;

// The JSON and a trailer computed from the same JSON go behind whatever the file already ends
// with. The file comes in by value, so the caller keeps the unstamped one to compare with.
std::string Stamped(std::string file, std::string_view json) {
  file += json;
  file += param::EncodeTrailer(json);
  return file;
}

// An empty result means either that no block was found or that no signer could be read from it, so
// callers have to rule it out before using it as an expected subject.
std::string SignerDer(const std::string& file) {
  auto layout = FindSignature(file);
  if (!layout) return "";
  auto signer = SignatureSigner(layout->signature_der);
  return signer ? signer->der : "";
}

TEST(InstallerSignature, BlockSitsBetweenImageAndInstallJson) {
  const TestPki& pki = TestPki::Get();
  std::string image(kImage);
  std::string signed_file = TestPki::Signed(image, pki.signer);
  auto layout = FindSignature(signed_file);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->image_size, image.size());
  EXPECT_EQ(layout->signed_end, signed_file.size());

  std::string stamped = Stamped(signed_file, R"({"channel_id": 2100})");
  auto stamped_layout = FindSignature(stamped);
  ASSERT_TRUE(stamped_layout);
  // Stamping only adds bytes behind signed_end, so all three layout values must equal those of the
  // unstamped file.
  EXPECT_EQ(stamped_layout->image_size, image.size());
  EXPECT_EQ(stamped_layout->signed_end, signed_file.size());
  EXPECT_EQ(stamped_layout->signature_der, layout->signature_der);
  // The install configuration reader still finds its block behind the signature.
  param::EmbeddedBlock block = param::ReadEmbeddedBlock(stamped);
  EXPECT_EQ(block.status, param::BlockStatus::kOk);
  EXPECT_EQ(block.text, R"({"channel_id": 2100})");

  auto signer = SignatureSigner(layout->signature_der);
  ASSERT_TRUE(signer);
  EXPECT_EQ(signer->text, "CN=Lumacor Installer Signing,O=Lumacor");
}

TEST(InstallerSignature, DamagedTrailersCarryNoSignature) {
  std::string block = EncodeSignatureBlock("0123456789");
  // Overwrites the length field, four bytes starting eight before the end, lowest byte first: 1000
  // is stored as E8 03 00 00. The payload itself stays ten bytes long.
  auto with_length = [&](uint32_t length) {
    std::string b = block;
    for (int i = 0; i < 4; ++i) b[b.size() - 8 + i] = static_cast<char>(length >> (8 * i));
    return "image" + b;
  };
  EXPECT_TRUE(FindSignature("image" + block));
  EXPECT_FALSE(FindSignature(std::string(kImage)));
  EXPECT_FALSE(FindSignature(with_length(0)));
  EXPECT_FALSE(FindSignature(with_length(1000)));  // reaches in front of the file
  EXPECT_FALSE(FindSignature(with_length(kMaxSignatureBytes + 1)));
  std::string bad_magic = "image" + block;
  bad_magic[bad_magic.size() - 16] = 'X';
  EXPECT_FALSE(FindSignature(bad_magic));
  // Nine of the ten payload bytes are left while the length still says ten.
  EXPECT_FALSE(FindSignature(block.substr(1)));  // shorter than its own length says
}

TEST(InstallerSignature, ChecksEveryRule) {
  const TestPki& pki = TestPki::Get();
  const std::string roots = pki.root.cert_pem;
  const std::string image(kImage);
  const std::string good = TestPki::Signed(image, pki.signer);
  const std::string expected = SignerDer(good);
  // SignerDer reports failure as an empty string, and the table below would then compare against
  // no real subject.
  ASSERT_FALSE(expected.empty());

  std::string flipped = good;
  // Offset 3 is the space behind the 0x90 byte. The block stays intact and is found, but the
  // signed content no longer matches.
  flipped[3] ^= 0x01;
  std::string bad_value = good;  // the last byte of the signer's signature value
  bad_value[good.size() - kSignatureTrailerSize - 1] ^= 0x01;
  // The trailer is well formed here, so the block is found and its content is rejected: the result
  // is kBadSignature, not kUnsigned.
  std::string garbage = image + EncodeSignatureBlock(std::string(200, '\x30'));

  struct Case {
    const char* name;
    std::string file;
    std::string roots;
    SignatureCheck check;
  };
  // A wrong subject and a missing chain give different results: a certificate with the right
  // subject under another root is kUntrusted, while the root's own signature is kOtherSigner
  // although the root is trusted. An intermediate helps only when the file carries it.
  const Case cases[] = {
      {"good", good, roots, SignatureCheck::kOk},
      {"stamped", Stamped(good, R"({"channel_id": 7})"), roots, SignatureCheck::kOk},
      {"root among others", good, pki.other_root.cert_pem + roots, SignatureCheck::kOk},
      {"intermediate carried",
       TestPki::Signed(image, pki.behind_intermediate, pki.intermediate.cert_pem), roots,
       SignatureCheck::kOk},
      {"unsigned", image, roots, SignatureCheck::kUnsigned},
      {"image byte changed", flipped, roots, SignatureCheck::kBadSignature},
      {"signature value changed", bad_value, roots, SignatureCheck::kBadSignature},
      {"garbage signature", garbage, roots, SignatureCheck::kBadSignature},
      {"other subject", TestPki::Signed(image, pki.other_subject), roots,
       SignatureCheck::kOtherSigner},
      {"same subject, other root", TestPki::Signed(image, pki.same_subject), roots,
       SignatureCheck::kUntrusted},
      {"intermediate missing", TestPki::Signed(image, pki.behind_intermediate), roots,
       SignatureCheck::kUntrusted},
      {"not for code", TestPki::Signed(image, pki.not_for_code), roots, SignatureCheck::kUntrusted},
      {"signed by the root itself", TestPki::Signed(image, pki.root), roots,
       SignatureCheck::kOtherSigner},
      {"no root", good, "", SignatureCheck::kNoTrustedRoot},
      {"root text without certificate", good, "-----BEGIN CERTIFICATE-----\nAAAA\n",
       SignatureCheck::kNoTrustedRoot},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyInstallerBytes(c.file, c.roots, expected), c.check)
        << c.name << ": " << SignatureCheckName(VerifyInstallerBytes(c.file, c.roots, expected));
  }
  // Without an expected subject any trusted code signer will do.
  EXPECT_EQ(VerifyInstallerBytes(TestPki::Signed(image, pki.other_subject), roots, std::nullopt),
            SignatureCheck::kOk);
}

}  // namespace
}  // namespace tool
