// kavro-get as a child process: killed in the middle of a download, then a new start that
// resumes from the saved index; a stop request (SIGTERM, or the stop event on Windows) ends with
// CANCELED and keeps the index.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "download/download_fixture.h"
#include "services/services_process.h"
#include "support/child.h"

namespace download_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class KavroGetTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    target_ = (fs::path(root()) / "out" / "file.bin").string();
    fs::create_directories(fs::path(target_).parent_path());
  }

  // kavro-get with these arguments, its standard error kept for Stderr().
  std::unique_ptr<testing_support::Child> Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{
        testing_support::Executable(testing_support::BuildDir() + "/tools/kavro_get/kavro-get")};
    argv.insert(argv.end(), args.begin(), args.end());
    testing_support::ChildOptions options;
    options.stderr_path = root() + "/stderr.txt";
    auto child = std::make_unique<testing_support::Child>(argv, options);
    EXPECT_TRUE(child->started());
    return child;
  }
  int Run(const std::vector<std::string>& args) { return Start(args)->Wait(); }

  std::string Stderr() {
    std::ifstream in(root() + "/stderr.txt");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The capacity the index records in total, or -1 while there is no complete index.
  int64_t SavedBytes() {
    std::ifstream in(target_ + ".efdindex", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    try {
      auto index = nlohmann::json::parse(text.str().substr(29));
      int64_t sum = 0;
      for (const auto& slice : index.at("slices")) sum += slice.at("capacity").get<int64_t>();
      return sum;
    } catch (const std::exception&) {
      return -1;
    }
  }

  std::string target_;
};

TEST_F(KavroGetTest, KillDuringDownloadThenResume) {
  constexpr int64_t kSize = 8 << 20;
  std::string body = RandomBytes(kSize, 21);
  server_.SetFile("k", body);
  server_.knobs().rate = 256 * 1024;  // per connection: two slices need about 16 s
  auto child = Start({server_.Url("k"), target_, "--threads", "2"});
  // The first index is written about 10 s into the transfer.
  int64_t saved = -1;
  for (int i = 0; i < 300 && saved <= 0; ++i) {
    std::this_thread::sleep_for(100ms);
    saved = SavedBytes();
  }
  ASSERT_GT(saved, 0) << "no index written";
  child->Kill();
  ASSERT_LT(saved, kSize);
  // The killed run's responses go on until the server notices their closed connections (later
  // under Wine): what they send meanwhile is not the resume's.
  for (int64_t before = -1; before != server_.body_bytes_sent();) {
    before = server_.body_bytes_sent();
    std::this_thread::sleep_for(300ms);
  }

  server_.knobs().rate = -1;
  server_.reset_counters();
  EXPECT_EQ(Run({server_.Url("k"), target_, "--threads", "2", "--hash", "md5:" + Md5Of(body)}), 0)
      << Stderr();
  std::ifstream in(target_, std::ios::binary);
  std::ostringstream got;
  got << in.rdbuf();
  EXPECT_TRUE(got.str() == body);
  // Only what the index did not record was fetched again.
  EXPECT_EQ(server_.body_bytes_sent(), kSize - saved);
  EXPECT_FALSE(fs::exists(target_ + ".efdindex"));
  EXPECT_FALSE(fs::exists(target_ + ".kavro"));
}

TEST_F(KavroGetTest, StopRequestEndsCanceledAndKeepsIndex) {
  server_.SetFile("i", RandomBytes(4 << 20, 22));
  server_.knobs().rate = 512 * 1024;
  auto child = Start({server_.Url("i"), target_});
  for (int i = 0; i < 100 && server_.body_bytes_sent() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(child->RequestStop());
  EXPECT_EQ(child->Wait(), 12);
  EXPECT_EQ(Stderr(), "CANCELED\n");
  EXPECT_TRUE(fs::exists(target_ + ".efdindex"));
  EXPECT_TRUE(fs::exists(target_ + ".kavro"));
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(KavroGetTest, FailureNamesTheResult) {
  server_.knobs().head_404 = true;
  EXPECT_EQ(Run({server_.Url("missing"), target_}), 31);
  EXPECT_EQ(Stderr(), "FETCH_FILE_INFO_FAILED\n");
  EXPECT_EQ(Run({"http://127.0.0.1:1/x", target_, "--hash", "md4"}), 64);
}

// An internal mirror whose certificate comes from a private authority: refused by default,
// trusted with --ca-file, verification on either way.
TEST_F(KavroGetTest, PrivateAuthorityIsTrustedWithCaFile) {
  testing_support::ServicesProcess services(root() + "/services");
  ASSERT_TRUE(services.ok());
  std::string body = RandomBytes(100000, 23);
  std::ofstream(services.state_dir() + "/files/m.bin", std::ios::binary) << body;
  std::string url = services.https_base() + "/files/m.bin";
  EXPECT_EQ(Run({url, target_}), 31);
  EXPECT_EQ(Run({url, target_, "--ca-file", services.ca_file()}), 0) << Stderr();
  std::ifstream in(target_, std::ios::binary);
  std::ostringstream got;
  got << in.rdbuf();
  EXPECT_TRUE(got.str() == body);
}

}  // namespace
}  // namespace download_test
