// Without an extra authority file the engine trusts the system's ROOT store (libcurl's
// CURLSSLOPT_NATIVE_CA); with one, the ROOT store counts beside the file. The test adds the
// services' authority to the current user's ROOT store, which lives under HKEY_CURRENT_USER: in
// the test scope that is the scope's registry subtree, removed with it.
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "download/download_fixture.h"
#include "platform/test_backend.h"
#include "services/services_process.h"

namespace download_test {
namespace {

using kavro::Result;

// Adds the PEM certificate of `ca_file` to the current user's ROOT store.
bool TrustAsRoot(const std::string& ca_file) {
  std::ifstream in(ca_file, std::ios::binary);
  std::ostringstream pem;
  pem << in.rdbuf();
  std::string text = pem.str();
  DWORD size = 0;
  if (!::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return false;
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
    return false;
  HCERTSTORE roots =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!roots) return false;
  BOOL added = ::CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  ::CertCloseStore(roots, 0);
  return added;
}

TEST_F(DownloadTest, TheSystemsRootStoreIsTrustedBesideTheAuthorityFile) {
  if (!testing_support::RunningOnWine()) {
    GTEST_SKIP() << "Windows asks the person before a root joins the user's store";
  }
  testing_support::ServicesProcess first(root() + "/first");
  testing_support::ServicesProcess second(root() + "/second");
  ASSERT_TRUE(first.ok() && second.ok());
  for (const auto* services : {&first, &second}) {
    std::ofstream(services->state_dir() + "/files/m.bin", std::ios::binary)
        << RandomBytes(100000, 9);
  }
  engine_->options().fetch_file_info_retry_times = 0;
  auto fetch = [&](const testing_support::ServicesProcess& services) {
    RemoveDownloadFiles();
    return Download(services.https_base() + "/files/m.bin");
  };

  EXPECT_EQ(fetch(first), Result::FETCH_FILE_INFO_FAILED);  // no authority of the system's
  ASSERT_TRUE(TrustAsRoot(first.ca_file()));
  EXPECT_EQ(fetch(first), Result::SUCCESSED) << Log();
  EXPECT_EQ(fetch(second), Result::FETCH_FILE_INFO_FAILED);

  engine_->options().extra_ca_file = second.ca_file();
  EXPECT_EQ(fetch(second), Result::SUCCESSED) << Log();
  EXPECT_EQ(fetch(first), Result::SUCCESSED) << Log();  // the ROOT store still counts
}

}  // namespace
}  // namespace download_test
