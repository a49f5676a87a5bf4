// The engine against a real loopback server: whole downloads, server faults, digests, inputs.
#include "download/kavro.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "download/download_fixture.h"

namespace download_test {
namespace {

using kavro::Result;
using namespace std::chrono_literals;

constexpr char kIndex[] = "C:\\dl\\file.bin.efdindex";
constexpr char kTemp[] = "C:\\dl\\file.bin.kavro";

// A mebibyte cut into 100000-byte slices makes ten full ones and a rest: 1048576 - 1000000 = 48576
// bytes from offset 1000000, the eleventh table line expected below.
TEST_F(DownloadTest, ParallelSlicesProduceTheFileAndLeaveNothingBehind) {
  std::string body = RandomBytes(1 << 20, 1);
  server_.SetFile("a", body);
  kavro::Options& options = engine_->options();
  options.thread_num = 4;
  options.slice_policy = 1;
  options.slice_policy_value = 100000;
  options.disk_cache_size = 64 * 1024;  // smaller than a slice: buffers are written out midway
  // Atomic because the callbacks may come from the engine's own threads.
  std::atomic<int> progress_calls{0};
  std::atomic<int> result_calls{0};
  Result result = engine_
                      ->start(
                          server_.Url("a"), kTarget, [&](Result) { ++result_calls; },
                          [&](int64_t total, int64_t) {
                            EXPECT_EQ(total, 1 << 20);
                            ++progress_calls;
                          })
                      .get();
  EXPECT_EQ(result, Result::SUCCESSED) << Log();
  // Read right after get(): the callback must have run, once, by the time the future is ready.
  EXPECT_EQ(result_calls, 1);
  EXPECT_TRUE(ReadFile(kTarget) == body);
  EXPECT_FALSE(Exists(kIndex));
  EXPECT_FALSE(Exists(kTemp));
  EXPECT_TRUE(Logged("<11> [1000000~1048575] (48576), Disk: 0, Buffer: 0\r\n")) << Log();
  EXPECT_TRUE(Logged("All success!\n"));
  EXPECT_EQ(engine_->state(), 0);
}

// With two threads, 15 MiB exactly stays one slice. One byte more is split: 10 MiB go to the first
// slice and 15728641 - 10485760 = 5242881 bytes to the second.
TEST_F(DownloadTest, FifteenMebibyteBoundary) {
  struct Case {
    int64_t size;
    std::vector<std::string> table_lines;
  };
  const Case cases[] = {
      {15728640, {"<1> [0~15728639] (15728640), Disk: 0, Buffer: 0\r\n"}},
      {15728641,
       {"<1> [0~10485759] (10485760), Disk: 0, Buffer: 0\r\n",
        "<2> [10485760~15728640] (5242881), Disk: 0, Buffer: 0\r\n"}},
  };
  engine_->options().thread_num = 2;
  for (const Case& c : cases) {
    std::string body = RandomBytes(static_cast<size_t>(c.size), 2);
    server_.SetFile("big", body);
    // The engine and its log serve both sizes; lines of the first run must not satisfy the second.
    ClearLog();
    ASSERT_EQ(Download(server_.Url("big")), Result::SUCCESSED) << Log();
    EXPECT_TRUE(ReadFile(kTarget) == body) << c.size;
    for (const std::string& line : c.table_lines) EXPECT_TRUE(Logged(line)) << line << Log();
    EXPECT_FALSE(Logged("<3>")) << c.size;
  }
}

// Type 0 is MD5, accepted in either letter case, and type 4 is one the engine does not know. A
// failed check leaves the target absent and the downloaded bytes in the temporary file.
TEST_F(DownloadTest, Digests) {
  server_.SetFile("abc", "abc");
  struct Case {
    int32_t type;
    const char* hash;
    Result expected;
  };
  const Case cases[] = {
      {0, "900150983cd24fb0d6963f7d28e17f72", Result::SUCCESSED},
      {0, "900150983CD24FB0D6963F7D28E17F72", Result::SUCCESSED},
      {1, "352441c2", Result::SUCCESSED},
      {2, "a9993e364706816aba3e25717850c26c9cd0d89d", Result::SUCCESSED},
      {3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Result::SUCCESSED},
      {0, "00000000000000000000000000000000", Result::HASH_VERIFY_NOT_PASS},
      {4, "900150983cd24fb0d6963f7d28e17f72", Result::CALCULATE_HASH_FAILED},
  };
  for (const Case& c : cases) {
    // Otherwise a temporary file kept by a failed case, or its index, would be picked up by the
    // next.
    RemoveDownloadFiles();
    engine_->options().hash_type = c.type;
    engine_->options().hash = c.hash;
    EXPECT_EQ(Download(server_.Url("abc")), c.expected) << c.type << " " << c.hash << Log();
    bool ok = c.expected == Result::SUCCESSED;
    EXPECT_EQ(ReadFile(kTarget), ok ? "abc" : "") << c.hash;
    EXPECT_EQ(Exists(kTemp), !ok) << c.hash;
  }
  // An unknown digest type keeps the complete download; the next run checks it again instead of
  // handing over unverified bytes.
  EXPECT_TRUE(Exists(kIndex));
  // The options are still those of the last case and nothing was removed, so this run starts from
  // the kept download. The one after it checks the same kept bytes as MD5 and rejects them.
  EXPECT_EQ(Download(server_.Url("abc")), Result::CALCULATE_HASH_FAILED);
  engine_->options().hash_type = 0;
  engine_->options().hash = "00000000000000000000000000000000";
  EXPECT_EQ(Download(server_.Url("abc")), Result::HASH_VERIFY_NOT_PASS);
  EXPECT_FALSE(Exists(kTarget));
}

TEST_F(DownloadTest, ServerFaults) {
  std::string body = RandomBytes(300000, 3);
  struct Case {
    const char* name;
    std::function<void(ServerKnobs&)> knob;
    int64_t slice_length;  // 0: the default policy (one slice here)
    // Works as a switch: when it is not empty, the loop puts in the MD5 of the body, whatever the
    // text says.
    std::string hash;
    Result expected;
    const char* logged;
  };
  // Slices of 65536 bytes give four full ones and a fifth from 262144 to 299999. When ranges
  // cannot be used, the table shows a single slice numbered 0; an end of -1 and a size of * stand
  // for an open end. Without a Content-Length nothing proves the file complete, so the result is
  // NOT_CLEARLY_RESULT unless a digest confirms the bytes. A reset after 40000 bytes falls inside
  // a full slice: a single one is repaired by downloading that slice again, endless ones end in
  // failure.
  const Case cases[] = {
      {"ranges served", [](ServerKnobs&) {}, 65536, "", Result::SUCCESSED, "<5> [262144~299999]"},
      {"range ignored, many slices: one stream from byte 0",
       [](ServerKnobs& k) { k.ignore_range = true; }, 65536, "", Result::SUCCESSED,
       "Server ignores ranges, downloading the whole file as one stream.\n"},
      {"range ignored, validators sent",
       [](ServerKnobs& k) { k.ignore_range = k.validators = true; }, 65536, "", Result::SUCCESSED,
       "<0> [0~299999] (300000), Disk: 0, Buffer: 0\r\n"},
      {"range ignored, one slice asks for the whole file",
       [](ServerKnobs& k) { k.ignore_range = true; }, 0, "", Result::SUCCESSED, "Range: 0-299999"},
      {"Accept-Ranges none", [](ServerKnobs& k) { k.accept_ranges_none = true; }, 65536, "",
       Result::SUCCESSED, "<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n"},
      {"no Content-Length", [](ServerKnobs& k) { k.no_content_length = true; }, 65536, "",
       Result::NOT_CLEARLY_RESULT, "File size: -1."},
      {"no Content-Length, digest given", [](ServerKnobs& k) { k.no_content_length = true; }, 0,
       "md5", Result::SUCCESSED, "Hash check passed."},
      {"reset once mid-slice", [](ServerKnobs& k) { k.reset_after = 40000, k.resets_left = 1; },
       65536, "", Result::SUCCESSED, "Re-download slice<"},  // whichever slice met the reset
      {"resets every time", [](ServerKnobs& k) { k.reset_after = 40000, k.resets_left = 1000; },
       65536, "", Result::SLICE_DOWNLOAD_FAILED, "Slices total size"},
      {"HEAD refused with 403: the first byte by GET tells the size",
       [](ServerKnobs& k) { k.head_status = 403; }, 65536, "", Result::SUCCESSED,
       "HEAD refused (403), fetching file size by a ranged GET.\n"},
      {"HEAD refused with 405, ranges ignored: one slice to the end",
       [](ServerKnobs& k) { k.head_status = 405, k.ignore_range = true; }, 65536, "",
       Result::SUCCESSED, "<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n"},
      {"HEAD 404", [](ServerKnobs& k) { k.head_404 = true; }, 0, "", Result::FETCH_FILE_INFO_FAILED,
       "Fetching file size failed, retry...\n"},
  };
  for (const Case& c : cases) {
    TestServer& s = server_;
    // One server serves all cases, so the knobs go back to neutral values before the case sets its
    // own.
    s.knobs().ignore_range = false;
    s.knobs().accept_ranges_none = false;
    s.knobs().no_content_length = false;
    s.knobs().head_404 = false;
    s.knobs().reset_after = -1;
    s.knobs().validators = false;
    s.knobs().head_status = 0;
    c.knob(s.knobs());
    s.SetFile("f", body);
    // Lets the HEAD count after the loop cover the last case alone, so the HEAD 404 case has to
    // stay last.
    s.reset_counters();
    RemoveDownloadFiles();
    ClearLog();
    kavro::Options& options = engine_->options();
    options.thread_num = 3;
    options.slice_policy = c.slice_length ? 1 : 0;
    options.slice_policy_value = c.slice_length;
    options.hash = c.hash.empty() ? "" : Md5Of(body);
    options.hash_type = 0;
    Result result = Download(s.Url("f"));
    EXPECT_EQ(result, c.expected) << c.name << "\n" << Log();
    EXPECT_TRUE(Logged(c.logged)) << c.name << "\n" << Log();
    if (result == Result::SUCCESSED) {
      EXPECT_TRUE(ReadFile(kTarget) == body) << c.name;
    } else {
      EXPECT_FALSE(Exists(kTarget)) << c.name;  // never a file with wrong bytes in place
    }
  }
  EXPECT_EQ(server_.CountRequests("HEAD"), 2);  // the last case: one retry by default
}

// A server that accepts the file-information request and never answers: the low-speed rule or the
// total time ends the request, whichever is set.
TEST_F(DownloadTest, SilentServerEndsTheFileInformationRequest) {
  server_.SetFile("f", "abc");
  server_.knobs().head_silent = true;
  struct Case {
    const char* name;
    int32_t low_speed_time;  // seconds
    int32_t timeout;         // milliseconds
  };
  // One limit is set and the other is 0 at a time, so each has to end the request by itself.
  for (const Case& c : {Case{"total time", 0, 300}, Case{"low speed", 1, 0}}) {
    ClearLog();
    kavro::Options& options = engine_->options();
    options.file_info_low_speed_time = c.low_speed_time;
    options.file_info_timeout = c.timeout;
    options.fetch_file_info_retry_times = 0;
    auto future = engine_->start(server_.Url("f"), kTarget);
    // A guard of 60 seconds against hanging for good. The download is stopped before FAIL() leaves
    // the test, as it would still be waiting for the server.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      engine_->stop();
      FAIL() << c.name << ": the request was never ended";
    }
    EXPECT_EQ(future.get(), Result::FETCH_FILE_INFO_FAILED) << c.name;
    // libcurl reports both limits with the same code, 28, its timeout error.
    EXPECT_TRUE(Logged("curl_easy_perform failed, CURLcode: 28(")) << c.name << Log();
  }
}

// 200000 bytes in slices of 50000 give four ranged requests for the loop at the end to look at.
TEST_F(DownloadTest, RedirectToAnotherHost) {
  std::string body = RandomBytes(200000, 4);
  server_.SetFile("r", body);
  engine_->options().thread_num = 2;
  engine_->options().slice_policy = 1;
  engine_->options().slice_policy_value = 50000;
  ASSERT_EQ(Download(server_.RedirectUrl("r")), Result::SUCCESSED) << Log();
  EXPECT_TRUE(ReadFile(kTarget) == body);
  std::string effective = "http://localhost:" + std::to_string(server_.port()) + "/file/r";
  EXPECT_TRUE(Logged("Redirect URL: " + effective + ".\n")) << Log();
  // Slices go straight to the redirect's target.
  for (const RequestRecord& request : server_.requests()) {
    // Requests without a range, such as the one for the file information, may still use the
    // redirecting path.
    if (!request.range.empty()) {
      EXPECT_EQ(request.path, "/file/r");
    }
  }
}

TEST_F(DownloadTest, EmptyFile) {
  server_.SetFile("empty", "");
  // Old contents show whether an empty download really replaces the target.
  WriteFile(kTarget, "old contents");
  ASSERT_EQ(Download(server_.Url("empty")), Result::SUCCESSED) << Log();
  // Needed beside the next check, since ReadFile() also gives an empty string for a missing file.
  EXPECT_TRUE(Exists(kTarget));
  EXPECT_EQ(ReadFile(kTarget), "");
  EXPECT_FALSE(Exists(kTemp));
  EXPECT_FALSE(Exists(kIndex));
}

// The largest size, 20971520, exceeds the whole 400000-byte body, so that buffer never fills
// during the transfer.
TEST_F(DownloadTest, DiskCacheSizes) {
  std::string body = RandomBytes(400000, 5);
  server_.SetFile("c", body);
  // 0: every chunk straight to the file; 100: every chunk larger than the buffer.
  for (int32_t cache : {0, 100, 20971520}) {
    engine_->options().disk_cache_size = cache;
    engine_->options().thread_num = 2;
    engine_->options().slice_policy = 2;
    engine_->options().slice_policy_value = 2;
    ASSERT_EQ(Download(server_.Url("c")), Result::SUCCESSED) << cache << Log();
    EXPECT_TRUE(ReadFile(kTarget) == body) << cache;
  }
}

// Bad input still ends through both channels: the future and the callback get the same result.
TEST_F(DownloadTest, InputsRefusedByStart) {
  struct Case {
    const char* url;
    const char* target;
    Result expected;
  };
  const Case cases[] = {
      {"", kTarget, Result::INVALID_URL},
      {"http://127.0.0.1:1/x", "C:\\dl\\", Result::INVALID_TARGET_FILE_PATH},
      {"http://127.0.0.1:1/x", "C:\\dl\\a?b", Result::INVALID_TARGET_FILE_PATH},
      {"http://127.0.0.1:1/x", "C:\\dl\\a|b", Result::INVALID_TARGET_FILE_PATH},
      // The emptiness test looks at the untrimmed text; the trimmed one fails the request.
      {"   ", kTarget, Result::FETCH_FILE_INFO_FAILED},
  };
  for (const Case& c : cases) {
    // Starts as a value that no case expects, so a callback that never comes fails the check.
    Result from_callback = Result::UNKNOWN_ERROR;
    Result result = engine_->start(c.url, c.target, [&](Result r) { from_callback = r; }).get();
    EXPECT_EQ(result, c.expected) << c.url << " " << c.target;
    EXPECT_EQ(from_callback, c.expected) << c.url << " " << c.target;
  }
}

TEST_F(DownloadTest, PauseRefusesStartAndResumeFinishes) {
  std::string body = RandomBytes(300000, 6);
  server_.SetFile("p", body);
  // At a million bytes a second the 300000 bytes need about 0.3 s, so the 400 ms wait below would
  // outlast a transfer that was not paused.
  server_.knobs().rate = 1000000;
  auto future = engine_->start(server_.Url("p"), kTarget);
  engine_->pause();
  // State 2 is paused and 1 is running; 0 is what the first test sees after the end.
  EXPECT_EQ(engine_->state(), 2);
  // A paused download still occupies the engine, and the refused start must leave the first future
  // pending.
  EXPECT_EQ(engine_->start(server_.Url("p"), kTarget).get(), Result::ALREADY_DOWNLOADING);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  engine_->resume();
  EXPECT_EQ(engine_->state(), 1);
  EXPECT_EQ(future.get(), Result::SUCCESSED) << Log();
  EXPECT_TRUE(ReadFile(kTarget) == body);
}

}  // namespace
}  // namespace download_test
