// The index file and resuming: what a stopped run leaves, the exact bytes of the index, and which
// saved indexes a new run accepts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "download/download_fixture.h"
#include "support/wait.h"

namespace download_test {
namespace {

using kavro::Result;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kIndex[] = "C:\\dl\\file.bin.efdindex";
constexpr char kTemp[] = "C:\\dl\\file.bin.kavro";
constexpr char kMagic[] = "KAVRO:EASY-FILE-DOWNLOAD(2.0)";
constexpr int64_t kSize = 1 << 20;
constexpr int64_t kSlice = 128 * 1024;

struct SavedSlice {
  int64_t index, begin, end, capacity;
};

std::string IndexText(const std::string& url, const std::string& redirect, int64_t size,
                      const std::vector<SavedSlice>& slices, int64_t update_time = 1700000000) {
  std::string text = std::string(kMagic) +
                     "{\"content_md5\":\"\",\"file_size\":" + std::to_string(size) +
                     ",\"redirect_url\":\"" + redirect + "\",\"slices\":[";
  for (size_t i = 0; i < slices.size(); ++i) {
    const SavedSlice& s = slices[i];
    text += (i ? "," : "") + std::string("{\"begin\":") + std::to_string(s.begin) +
            ",\"capacity\":" + std::to_string(s.capacity) + ",\"end\":" + std::to_string(s.end) +
            ",\"index\":" + std::to_string(s.index) + "}";
  }
  return text + "],\"target_tmp_file_path\":\"C:\\\\dl\\\\file.bin.kavro\",\"update_time\":" +
         std::to_string(update_time) + ",\"url\":\"" + url + "\"}";
}

std::vector<SavedSlice> EightSlices(int64_t first_capacity) {
  std::vector<SavedSlice> slices;
  for (int64_t i = 0; i < 8; ++i) {
    slices.push_back({i + 1, i * kSlice, (i + 1) * kSlice - 1, i == 0 ? first_capacity : 0});
  }
  return slices;
}

class ResumeTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    body_ = RandomBytes(kSize, 11);
    server_.SetFile("f", body_);
    kavro::Options& options = engine_->options();
    options.thread_num = 2;
    options.slice_policy = 1;
    options.slice_policy_value = kSlice;
  }

  // Starts a download, lets slices 1 and 2 finish while 3 and 4 are held by the server, stops.
  void StopWhileTwoSlicesAreHeld() {
    server_.knobs().stall_after = 300000;
    // The engine has the bytes the server lets through: slices 1 and 2 and two 16 KiB pieces
    // of slice 3.
    auto received = std::make_shared<std::atomic<int64_t>>(0);
    auto future =
        engine_->start(server_.Url("f"), kTarget, {},
                       [received](int64_t, int64_t downloaded) { *received = downloaded; });
    ASSERT_TRUE(testing_support::WaitUntil([&] { return *received >= 2 * kSlice + 32768; }))
        << *received;
    engine_->stop();
    ASSERT_EQ(future.get(), Result::CANCELED) << Log();
    server_.knobs().stall_after = -1;
  }

  // The offsets at which ranged requests began.
  std::vector<int64_t> RangeStarts() {
    std::vector<int64_t> starts;
    for (const RequestRecord& r : server_.requests()) {
      if (!r.range.empty()) starts.push_back(std::stoll(r.range.substr(6)));
    }
    return starts;
  }

  std::string body_;
};

TEST_F(ResumeTest, StopKeepsFinishedSlicesAndTheWrittenPartOfInterruptedOnes) {
  StopWhileTwoSlicesAreHeld();
  std::string index = ReadFile(kIndex);
  ASSERT_TRUE(Exists(kTemp));
  // The index, byte for byte (but for its time stamp): finished slices keep their bytes, and so
  // does the interrupted slice 3 (two pieces of 16 KiB before the held offset); slice 4 was held
  // from its start.
  std::smatch time;
  ASSERT_TRUE(std::regex_search(index, time, std::regex("\"update_time\":(\\d+)")));
  std::vector<SavedSlice> expected = EightSlices(kSlice);
  expected[1].capacity = kSlice;
  expected[2].capacity = 32768;
  EXPECT_EQ(index,
            IndexText(server_.Url("f"), server_.Url("f"), kSize, expected, std::stoll(time[1])));

  server_.reset_counters();
  ASSERT_EQ(Download(server_.Url("f")), Result::SUCCESSED) << Log();
  EXPECT_TRUE(ReadFile(kTarget) == body_);
  EXPECT_TRUE(Logged("Load exist slice success.\n"));
  std::vector<int64_t> starts = RangeStarts();
  EXPECT_EQ(starts.size(), 6u);
  EXPECT_NE(std::find(starts.begin(), starts.end(), 2 * kSlice + 32768), starts.end());
  EXPECT_EQ(server_.body_bytes_sent(), kSize - 2 * kSlice - 32768);
}

TEST_F(ResumeTest, FlushPolicyContinuesInterruptedSlices) {
  engine_->options().slice_reset_policy = 1;
  StopWhileTwoSlicesAreHeld();
  json index = json::parse(ReadFile(kIndex).substr(29));
  int64_t kept = index["slices"][2]["capacity"].get<int64_t>();
  EXPECT_GT(kept, 0);
  server_.reset_counters();
  ASSERT_EQ(Download(server_.Url("f")), Result::SUCCESSED) << Log();
  EXPECT_TRUE(ReadFile(kTarget) == body_);
  std::vector<int64_t> starts = RangeStarts();
  EXPECT_NE(std::find(starts.begin(), starts.end(), 2 * kSlice + kept), starts.end());
}

TEST_F(ResumeTest, SavedIndexesThatAreNotUsed) {
  const std::string url = server_.Url("f");
  struct Case {
    const char* name;
    std::string index;
    bool write_temp;
    const char* logged;
  };
  const Case cases[] = {
      {"only the magic", kMagic, true, "Load exist slice exception: "},
      {"not the magic", "KAVRO:EASY-FILE-DOWNLOAD(1.0){}", true, "Fetching file size"},
      {"file grew by one byte", IndexText(url, url, kSize - 1, EightSlices(1000)), true,
       "File size has changed, tmp file expired: 1048575 -> 1048576.\n"},
      {"temporary file deleted", IndexText(url, url, kSize, EightSlices(1000)), false, ""},
      {"other URL", IndexText(url + "?x", url, kSize, EightSlices(1000)), true, ""},
      {"other redirect", IndexText(url, "http://localhost/f", kSize, EightSlices(1000)), true, ""},
      {"slice claims more than its range", IndexText(url, url, kSize, EightSlices(kSlice + 1)),
       true, ""},
      {"wrong type", std::string(kMagic) + "{\"file_size\":\"big\"}", true,
       "Load exist slice exception: "},
  };
  for (const Case& c : cases) {
    RemoveDownloadFiles();
    ClearLog();
    server_.reset_counters();
    WriteFile(kIndex, c.index);
    if (c.write_temp) WriteFile(kTemp, std::string(kSize, 'x'));
    ASSERT_EQ(Download(url), Result::SUCCESSED) << c.name << Log();
    EXPECT_TRUE(ReadFile(kTarget) == body_) << c.name;
    EXPECT_TRUE(Logged(c.logged)) << c.name << Log();
    EXPECT_FALSE(Logged("Load exist slice success.")) << c.name;
    EXPECT_EQ(server_.body_bytes_sent(), kSize) << c.name;  // everything fetched again
  }
}

TEST_F(ResumeTest, SavedIndexIsUsed) {
  // An index written before validators were recorded still loads from a server that sends them.
  server_.knobs().validators = true;
  const std::string url = server_.Url("f");
  // Slice 1 holds 1000 good bytes, slice 2 is complete; the rest of the file is garbage.
  std::string temp = body_.substr(0, 1000) + std::string(kSlice - 1000, 'x') +
                     body_.substr(kSlice, kSlice) + std::string(kSize - 2 * kSlice, 'x');
  std::vector<SavedSlice> slices = EightSlices(1000);
  slices[1].capacity = kSlice;
  WriteFile(kIndex, IndexText(url, url, kSize, slices));
  WriteFile(kTemp, temp);
  ASSERT_EQ(Download(url), Result::SUCCESSED) << Log();
  EXPECT_TRUE(ReadFile(kTarget) == body_);
  EXPECT_TRUE(Logged("<1> [0~131071] (131072), Disk: 1000, Buffer: 0\r\n")) << Log();
  EXPECT_TRUE(Logged("Slice<1>, Range: 1000-131071.\n"));
  EXPECT_FALSE(Logged("Slice<2>, Range"));
  EXPECT_EQ(server_.body_bytes_sent(), kSize - kSlice - 1000);
}

// A file replaced on the server by another of the same size between two runs, and during a run:
// no byte of the old version may end up in the target.
TEST_F(ResumeTest, ChangedFileIsNeverMixedWithSavedBytes) {
  server_.knobs().validators = true;
  const std::string url = server_.Url("f");
  StopWhileTwoSlicesAreHeld();
  json index = json::parse(ReadFile(kIndex).substr(29));
  EXPECT_EQ(index["etag"], "\"v1\"");
  EXPECT_EQ(index["last_modified"], "Wed, 15 Nov 2023 22:13:20 GMT");

  // Between runs: the saved progress is discarded.
  std::string second = RandomBytes(kSize, 12);
  server_.SetFile("f", second);
  server_.reset_counters();
  ASSERT_EQ(Download(url), Result::SUCCESSED) << Log();
  EXPECT_TRUE(ReadFile(kTarget) == second);
  EXPECT_TRUE(Logged("File has changed, tmp file expired: \"v1\" -> \"v2\".\n")) << Log();
  EXPECT_EQ(server_.body_bytes_sent(), kSize);

  // During a run: the ranges asked for after the change name the old version (If-Range), get the
  // new file, and fail; the next run starts afresh.
  RemoveDownloadFiles();
  ClearLog();
  server_.knobs().stall_after = 300000;
  auto future = engine_->start(url, kTarget);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return server_.body_bytes_sent() >= 294912; }));
  std::string third = RandomBytes(kSize, 13);
  server_.SetFile("f", third);
  server_.knobs().stall_after = -1;
  EXPECT_EQ(future.get(), Result::SLICE_DOWNLOAD_FAILED) << Log();
  EXPECT_TRUE(Logged("file changed on the server: \"v2\" -> \"v3\".\n")) << Log();
  EXPECT_FALSE(Exists(kTarget));
  ASSERT_EQ(Download(url), Result::SUCCESSED) << Log();
  EXPECT_TRUE(ReadFile(kTarget) == third);

  // Every ranged request named the version it continues.
  bool all_conditional = true;
  for (const auto& r : server_.requests())
    all_conditional &= r.range.empty() || !r.if_range.empty();
  EXPECT_TRUE(all_conditional);
}

TEST_F(ResumeTest, UnknownSizeNeverResumes) {
  server_.knobs().no_content_length = true;
  const std::string url = server_.Url("f");
  WriteFile(kIndex, IndexText(url, url, -1, {{0, 0, -1, 5000}}));
  WriteFile(kTemp, "");
  engine_->options().hash = Md5Of(body_);
  ASSERT_EQ(Download(url), Result::SUCCESSED) << Log();
  EXPECT_TRUE(ReadFile(kTarget) == body_);
  EXPECT_FALSE(Logged("Load exist slice success."));
  EXPECT_TRUE(Logged("Slice<0>, Range: 0-INFINITE.\n"));
}

TEST_F(ResumeTest, CompleteTemporaryFileIsOnlyRenamed) {
  const std::string url = server_.Url("f");
  std::vector<SavedSlice> slices = EightSlices(kSlice);
  for (auto& s : slices) s.capacity = kSlice;
  WriteFile(kIndex, IndexText(url, url, kSize, slices));
  WriteFile(kTemp, body_);
  WriteFile(kTarget, "an older file");
  ASSERT_EQ(Download(url), Result::SUCCESSED) << Log();
  EXPECT_TRUE(Logged("All of slices have been downloaded.\n"));
  EXPECT_TRUE(ReadFile(kTarget) == body_);
  EXPECT_EQ(server_.CountRequests("GET"), 0);
  EXPECT_FALSE(Exists(kIndex));
}

}  // namespace
}  // namespace download_test
