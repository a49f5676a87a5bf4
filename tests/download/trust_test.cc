// The extra authority file of the engine's transfers: read once and shared by the connections, yet
// never trusted beyond what the file says now.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "download/download_fixture.h"
#include "services/services_process.h"
#include "support/copy_file.h"

namespace download_test {
namespace {

using kavro::Result;
namespace fs = std::filesystem;

TEST_F(DownloadTest, TheAuthorityFileIsReadAgainWhenItChanges) {
  testing_support::ServicesProcess first(root() + "/first");
  testing_support::ServicesProcess second(root() + "/second");
  ASSERT_TRUE(first.ok() && second.ok());
  for (const auto* services : {&first, &second}) {
    std::ofstream(services->state_dir() + "/files/m.bin", std::ios::binary)
        << RandomBytes(300000, 5);
  }
  std::string ca = root() + "/ca.pem";
  engine_->options().extra_ca_file = ca;
  engine_->options().fetch_file_info_retry_times = 0;
  auto fetch = [&](const testing_support::ServicesProcess& services) {
    RemoveDownloadFiles();
    return Download(services.https_base() + "/files/m.bin");
  };

  fs::copy_file(first.ca_file(), ca);
  EXPECT_EQ(fetch(first), Result::SUCCESSED) << Log();
  EXPECT_EQ(fetch(second), Result::FETCH_FILE_INFO_FAILED);

  // Another authority under the same name: the old one is trusted no more.
  testing_support::CopyFileOver(second.ca_file(), ca);
  EXPECT_EQ(fetch(second), Result::SUCCESSED) << Log();
  EXPECT_EQ(fetch(first), Result::FETCH_FILE_INFO_FAILED);

  fs::remove(ca);
  EXPECT_EQ(fetch(second), Result::FETCH_FILE_INFO_FAILED);
}

}  // namespace
}  // namespace download_test
