// zenvora-sign with zenvora-stamp, as the maker's build uses them: a signed installer keeps its
// signature through stamping and re-stamping, and the stamp tool still finds its block.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "services_process.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::RunProgram;

// The fixture makes a fresh test PKI and a small installer image in a temporary directory, and the
// tests then pass files through the sign and stamp programs in different orders. Each run of a
// program replaces the text in out_, so a test has to check it before the next call. The layout
// behind the tests is an image, whose bytes the signature protects, and a JSON block that can be
// swapped without breaking that signature.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces stand for the end-of-stream iterator. A file that cannot be opened reads as
  // an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

class SignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = dir_.path() + "/pki";
    ASSERT_EQ(Run({"make-test-pki", pki_}), 0) << out_;
    installer_ = dir_.path() + "/installer.exe";
    // The length is given because the text contains a NUL, where a plain C string would end: 21
    // characters plus the bytes 0, 1 and 2 make 24.
    WriteFile(installer_, std::string("MZ an installer image\0\x01\x02", 24));
  }

  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), SIGN_PROGRAM);
    return RunProgram(args, &out_);
  }
  // The PKI directory is a parameter so that a test can sign as someone else, while Verify holds
  // to the root in pki_.
  int Sign(const std::string& in, const std::string& out, const std::string& pki) {
    return Run({"sign", "--cert", pki + "/signer.pem", "--key", pki + "/signer.key.pem", in, out});
  }
  int Verify(const std::string& file) {
    return Run({"verify", "--root", pki_ + "/root.pem", file});
  }
  int Stamp(const std::string& in, const std::string& json, const std::string& out) {
    WriteFile(dir_.path() + "/install.json", json);
    return RunProgram({STAMP_PROGRAM, in, dir_.path() + "/install.json", out}, &out_);
  }

  testing_support::TempDir dir_;
  std::string pki_, installer_, out_;
};

TEST_F(SignTool, StampingKeepsTheSignatureAndChangingTheImageBreaksIt) {
  std::string signed_file = dir_.path() + "/signed.exe";
  ASSERT_EQ(Sign(installer_, signed_file, pki_), 0) << out_;
  EXPECT_EQ(Verify(signed_file), 0) << out_;
  EXPECT_EQ(out_, signed_file + ": ok\n");
  EXPECT_EQ(ReadFile(signed_file).substr(0, 24), ReadFile(installer_));

  std::string stamped = dir_.path() + "/stamped.exe";
  ASSERT_EQ(Stamp(signed_file, R"({"channel_id": 2100})", stamped), 0);
  EXPECT_EQ(Verify(stamped), 0) << out_;
  // Input and output are the same file, so the tool must be done reading before it overwrites.
  ASSERT_EQ(Stamp(stamped, R"({"channel_id": 2200, "install_mode": 2})", stamped), 0);
  EXPECT_EQ(Verify(stamped), 0) << out_;
  ASSERT_EQ(RunProgram({STAMP_PROGRAM, "show", stamped}, &out_), 0);
  EXPECT_EQ(out_, "{\"channel_id\": 2200, \"install_mode\": 2}\n");
  // Re-stamping replaced the block: the file is the signed one plus one block and trailer.
  EXPECT_EQ(ReadFile(stamped).size(), ReadFile(signed_file).size() + 39 + 40);

  std::string file = ReadFile(stamped);
  // The first, a middle and the last byte of the 24-byte image; flipping one bit is sure to change
  // the byte.
  for (size_t at : {size_t{0}, size_t{10}, size_t{23}}) {
    std::string changed = file;
    changed[at] ^= 0x01;
    WriteFile(dir_.path() + "/changed.exe", changed);
    EXPECT_EQ(Verify(dir_.path() + "/changed.exe"), 1) << at;
    EXPECT_EQ(out_, dir_.path() + "/changed.exe: bad signature\n");
  }
}

TEST_F(SignTool, SigningAStampedOrSignedFileReplacesOnlyTheSignature) {
  std::string stamped = dir_.path() + "/stamped.exe";
  ASSERT_EQ(Stamp(installer_, R"({"channel_id": 2100})", stamped), 0);
  std::string once = dir_.path() + "/once.exe", twice = dir_.path() + "/twice.exe";
  ASSERT_EQ(Sign(stamped, once, pki_), 0) << out_;
  ASSERT_EQ(Sign(once, twice, pki_), 0) << out_;
  EXPECT_EQ(Verify(twice), 0) << out_;
  ASSERT_EQ(RunProgram({STAMP_PROGRAM, "show", twice}, &out_), 0);
  EXPECT_EQ(out_, "{\"channel_id\": 2100}\n");
  ASSERT_EQ(Run({"show", twice}), 0);
  // Still 24 after one stamp and two signatures, so neither counts as image.
  EXPECT_NE(out_.find("image: 24 bytes, sha256 "), std::string::npos) << out_;
  EXPECT_NE(out_.find("install JSON block: 20 bytes (not signed)\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("signer: CN=Lumacor Installer Signing,O=Lumacor\n"), std::string::npos)
      << out_;
  EXPECT_NE(out_.find("issuer: CN=Lumacor Test Root,O=Lumacor\n"), std::string::npos) << out_;
}

TEST_F(SignTool, RefusesUnsignedOtherSignersAndOtherRoots) {
  EXPECT_EQ(Verify(installer_), 1);
  EXPECT_EQ(out_, installer_ + ": unsigned\n");
  EXPECT_EQ(Run({"show", installer_}), 1);

  std::string other_pki = dir_.path() + "/other";
  ASSERT_EQ(Run({"make-test-pki", other_pki, "--subject", "Someone Else"}), 0);
  std::string mine = dir_.path() + "/mine.exe", theirs = dir_.path() + "/theirs.exe";
  ASSERT_EQ(Sign(installer_, mine, pki_), 0);
  ASSERT_EQ(Sign(installer_, theirs, other_pki), 0);
  EXPECT_EQ(Verify(theirs), 1);
  EXPECT_EQ(out_, theirs + ": untrusted signer\n");
  // The other root is given here so that the signer's chain is accepted and only the comparison
  // with the signer of "mine" can fail.
  EXPECT_EQ(Run({"verify", "--root", other_pki + "/root.pem", "--signer-of", mine, theirs}), 1);
  EXPECT_EQ(out_, theirs + ": other signer\n");
  EXPECT_EQ(Run({"verify", "--root", pki_ + "/root.pem", "--signer-of", mine, mine}), 0);
  // A certificate from one PKI with the key of another: the pair does not match, so signing must
  // fail.
  EXPECT_EQ(Run({"sign", "--cert", pki_ + "/signer.pem", "--key", other_pki + "/signer.key.pem",
                 installer_, dir_.path() + "/x.exe"}),
            1);
}

}  // namespace
