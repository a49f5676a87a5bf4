// kavro-get as a child process: a kill -9 in the middle of a download, then a new start that
// resumes from the saved index; Ctrl-C ends with CANCELED and keeps the index.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "download/download_fixture.h"
#include "services/services_process.h"

extern char** environ;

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

  pid_t Spawn(const std::vector<std::string>& args) {
    std::string program = testing_support::BuildDir() + "/tools/kavro_get/kavro-get";
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string err = root() + "/stderr.txt";
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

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
  pid_t pid = Spawn({server_.Url("k"), target_, "--threads", "2"});
  // The first index is written about 10 s into the transfer.
  int64_t saved = -1;
  for (int i = 0; i < 300 && saved <= 0; ++i) {
    std::this_thread::sleep_for(100ms);
    saved = SavedBytes();
  }
  ASSERT_GT(saved, 0) << "no index written";
  kill(pid, SIGKILL);
  EXPECT_EQ(Wait(pid), 128 + SIGKILL);
  ASSERT_LT(saved, kSize);

  server_.knobs().rate = -1;
  server_.reset_counters();
  pid = Spawn({server_.Url("k"), target_, "--threads", "2", "--hash", "md5:" + Md5Of(body)});
  EXPECT_EQ(Wait(pid), 0) << Stderr();
  std::ifstream in(target_, std::ios::binary);
  std::ostringstream got;
  got << in.rdbuf();
  EXPECT_TRUE(got.str() == body);
  // Only what the index did not record was fetched again.
  EXPECT_EQ(server_.body_bytes_sent(), kSize - saved);
  EXPECT_FALSE(fs::exists(target_ + ".efdindex"));
  EXPECT_FALSE(fs::exists(target_ + ".kavro"));
}

TEST_F(KavroGetTest, InterruptEndsCanceledAndKeepsIndex) {
  server_.SetFile("i", RandomBytes(4 << 20, 22));
  server_.knobs().rate = 512 * 1024;
  pid_t pid = Spawn({server_.Url("i"), target_});
  for (int i = 0; i < 100 && server_.body_bytes_sent() == 0; ++i) std::this_thread::sleep_for(50ms);
  kill(pid, SIGINT);
  EXPECT_EQ(Wait(pid), 12);
  EXPECT_EQ(Stderr(), "CANCELED\n");
  EXPECT_TRUE(fs::exists(target_ + ".efdindex"));
  EXPECT_TRUE(fs::exists(target_ + ".kavro"));
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(KavroGetTest, FailureNamesTheResult) {
  server_.knobs().head_404 = true;
  pid_t pid = Spawn({server_.Url("missing"), target_});
  EXPECT_EQ(Wait(pid), 31);
  EXPECT_EQ(Stderr(), "FETCH_FILE_INFO_FAILED\n");
  EXPECT_EQ(Wait(Spawn({"http://127.0.0.1:1/x", target_, "--hash", "md4"})), 64);
}

// An internal mirror whose certificate comes from a private authority: refused by default,
// trusted with --ca-file, verification on either way.
TEST_F(KavroGetTest, PrivateAuthorityIsTrustedWithCaFile) {
  testing_support::ServicesProcess services(root() + "/services");
  ASSERT_TRUE(services.ok());
  std::string body = RandomBytes(100000, 23);
  std::ofstream(services.state_dir() + "/files/m.bin", std::ios::binary) << body;
  std::string url = services.https_base() + "/files/m.bin";
  EXPECT_EQ(Wait(Spawn({url, target_})), 31);
  EXPECT_EQ(Wait(Spawn({url, target_, "--ca-file", services.ca_file()})), 0) << Stderr();
  std::ifstream in(target_, std::ios::binary);
  std::ostringstream got;
  got << in.rdbuf();
  EXPECT_TRUE(got.str() == body);
}

}  // namespace
}  // namespace download_test
