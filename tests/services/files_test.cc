// File hosting against the real server process: byte ranges, HEAD, and every fault knob.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "file_routes.h"
#include "http_fetch.h"
#include "services_process.h"
#include "support/machine_fixture.h"

namespace {

using nlohmann::json;
using services::DecideRange;
using services::RangeDecision;
using testing_support::Fetch;
using testing_support::FetchRequest;
using testing_support::FetchResult;

TEST(DecideRange, SingleRangesPartsAndEverythingElseWhole) {
  struct Case {
    const char* header;
    RangeDecision::Kind kind;
    uint64_t first, length;
  };
  // All cases use a file of 1000 bytes. A suffix counts from the end, so -30 starts at 970, and
  // one longer than the file is still a part that covers all of it. Text that does not parse as a
  // single range gives the whole file, not an error.
  const Case cases[] = {
      {"", RangeDecision::kWhole, 0, 0},
      {"bytes=0-99", RangeDecision::kPart, 0, 100},
      {"bytes=10-19", RangeDecision::kPart, 10, 10},
      {"bytes=990-", RangeDecision::kPart, 990, 10},
      {"bytes=990-5000", RangeDecision::kPart, 990, 10},  // clipped at the end
      {"bytes=-30", RangeDecision::kPart, 970, 30},
      {"bytes=-5000", RangeDecision::kPart, 0, 1000},
      {"bytes=1000-", RangeDecision::kUnsatisfiable, 0, 0},
      {"bytes=-0", RangeDecision::kUnsatisfiable, 0, 0},
      {"bytes=0-1,5-6", RangeDecision::kWhole, 0, 0},  // several ranges: the whole file
      {"bytes=20-10", RangeDecision::kWhole, 0, 0},
      {"bytes=a-b", RangeDecision::kWhole, 0, 0},
      {"items=0-1", RangeDecision::kWhole, 0, 0},
      {"bytes=18446744073709551616-", RangeDecision::kWhole, 0, 0},  // does not fit 64 bits
  };
  for (const Case& c : cases) {
    RangeDecision d = DecideRange(c.header, 1000);
    EXPECT_EQ(d.kind, c.kind) << c.header;
    // For the other kinds the zeros in the table carry no meaning and are not compared.
    if (c.kind == RangeDecision::kPart) {
      EXPECT_EQ(d.first, c.first) << c.header;
      EXPECT_EQ(d.length, c.length) << c.header;
    }
  }
}

TEST(IsSafeFileName, RefusesNamesThatLeaveTheFolder) {
  EXPECT_TRUE(services::IsSafeFileName("a.7z"));
  EXPECT_TRUE(services::IsSafeFileName("sub/a.7z"));
  // Refused are the empty name, absolute paths, backslashes, and any path piece that is empty, a
  // dot or two dots. A plain subfolder is allowed.
  for (const char* name :
       {"", "/etc/passwd", "../ca.key.pem", "a/../../b", "a//b", "./a", "a\\b"}) {
    EXPECT_FALSE(services::IsSafeFileName(name)) << name;
  }
}

class FileHosting : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed gives the same bytes in every run, and their lack of pattern makes a range
    // cut at the wrong offset show up.
    std::mt19937 generator(7);
    content_.resize(300000);
    for (char& c : content_) c = static_cast<char>(generator());
    std::filesystem::create_directories(State() + "/files");
    std::ofstream(State() + "/files/a.bin", std::ios::binary) << content_;
    std::ofstream(State() + "/files/b.bin", std::ios::binary) << content_;
    Start();
  }

  std::string State() const { return dir_.path() + "/state"; }
  void Start() {
    // The old process has to be gone before the new one starts on the same folder; assigning alone
    // would start the new one first.
    server_.reset();
    server_ = std::make_unique<testing_support::ServicesProcess>(State());
    ASSERT_TRUE(server_->ok());
  }

  // The range is passed without its "bytes=" unit, and an empty one asks for the whole file.
  FetchResult Get(const std::string& name, const std::string& range = "",
                  const std::string& method = "GET") {
    FetchRequest request;
    request.url = server_->https_base() + "/files/" + name;
    request.ca_file = server_->ca_file();
    request.range = range;
    request.method = method;
    return Fetch(request);
  }

  void Knobs(const json& files) const { server_->WriteConfig({{"files", files}}); }

  // Declared before the server so that it outlives it; the folder is removed only after the
  // process has ended.
  testing_support::TempDir dir_;
  std::string content_;
  std::unique_ptr<testing_support::ServicesProcess> server_;
};

TEST_F(FileHosting, RangesHeadAndMissingFiles) {
  FetchResult whole = Get("a.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content_);
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["content-length"], "300000");

  // Both ends are inclusive, so 1000-1999 is 1000 bytes.
  FetchResult part = Get("a.bin", "1000-1999");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.headers["content-range"], "bytes 1000-1999/300000");
  EXPECT_EQ(part.headers["content-length"], "1000");
  EXPECT_EQ(part.body, content_.substr(1000, 1000));

  FetchResult tail = Get("a.bin", "299990-");
  EXPECT_EQ(tail.headers["content-range"], "bytes 299990-299999/300000");
  EXPECT_EQ(tail.body, content_.substr(299990));

  // The last valid offset is 299999. The 416 answer still names the full size, so a client can
  // learn it from there.
  FetchResult beyond = Get("a.bin", "300000-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["content-range"], "bytes */300000");

  FetchResult head = Get("a.bin", "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "300000");
  EXPECT_TRUE(head.body.empty());

  EXPECT_EQ(Get("missing.bin").status, 404);
  // Percent-encoded dots reach the server undecoded by the client.
  EXPECT_EQ(Get("x/%2E%2E/%2E%2E/ca.key.pem").status, 404);
}

TEST_F(FileHosting, RangeRefusals) {
  // Two ways to refuse a range: one file announces support and then ignores the request, the other
  // announces none. In both cases the client can tell only by the 200 that it got the whole file
  // and must not append it to a partial one.
  Knobs({{"a.bin", {{"ignore_range", true}}}, {"b.bin", {{"accept_ranges", "none"}}}});
  FetchResult ignored = Get("a.bin", "10-19");
  EXPECT_EQ(ignored.status, 200);
  EXPECT_EQ(ignored.headers["accept-ranges"], "bytes");  // announced, then ignored
  EXPECT_EQ(ignored.headers.count("content-range"), 0u);
  EXPECT_EQ(ignored.body, content_);

  FetchResult none = Get("b.bin", "10-19");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.headers["accept-ranges"], "none");
  EXPECT_EQ(none.body, content_);
}

TEST_F(FileHosting, BrokenTransfers) {
  Knobs({{"a.bin", {{"reset_after_bytes", 5000}}}, {"b.bin", {{"content_length_delta", 100}}}});
  FetchResult reset = Get("a.bin");
  EXPECT_NE(reset.curl_code, 0);
  EXPECT_EQ(reset.body, content_.substr(0, 5000));
  // The limit counts body bytes of this answer, not file offsets, so the range delivers 100000 to
  // 104999 before the reset.
  FetchResult reset_range = Get("a.bin", "100000-199999");
  EXPECT_NE(reset_range.curl_code, 0);
  EXPECT_EQ(reset_range.body, content_.substr(100000, 5000));

  // 300100 bytes are announced and 300000 sent, so libcurl is still waiting for 100 when the
  // connection ends.
  FetchResult too_long = Get("b.bin");
  EXPECT_EQ(too_long.curl_code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(too_long.headers["content-length"], "300100");
  EXPECT_EQ(too_long.body, content_);

  // With 900 announced for a range of 1000, libcurl stops at 900 and reports success. Only
  // Content-Range still shows that 100 bytes are missing.
  Knobs({{"b.bin", {{"content_length_delta", -100}}}});
  FetchResult too_short = Get("b.bin", "0-999");
  EXPECT_EQ(too_short.curl_code, 0);
  EXPECT_EQ(too_short.status, 206);
  EXPECT_EQ(too_short.headers["content-length"], "900");
  EXPECT_EQ(too_short.headers["content-range"], "bytes 0-999/300000");
  EXPECT_EQ(too_short.body, content_.substr(0, 900));
}

TEST_F(FileHosting, FirstRequestsFailPerFileWithGlobalKnobsOverridden) {
  // The entry for b.bin overrides the "*" entry, so its zero switches the failures off for that
  // file.
  Knobs({{"*", {{"fail_first", 2}, {"fail_status", 503}}}, {"b.bin", {{"fail_first", 0}}}});
  // HEAD counts as a request too: it uses up the first of the two failures, and the GET after it
  // the second.
  EXPECT_EQ(Get("a.bin", "", "HEAD").status, 503);
  EXPECT_EQ(Get("a.bin").status, 503);
  EXPECT_EQ(Get("a.bin").status, 200);
  EXPECT_EQ(Get("b.bin").status, 200);
}

TEST_F(FileHosting, RedirectToAnotherHostNameAndPort) {
  Knobs({{"a.bin", {{"redirect", {{"host", "localhost"}, {"port", "http"}, {"scheme", "http"}}}}}});
  FetchResult moved = Get("a.bin");
  EXPECT_EQ(moved.status, 302);
  // The added query marks the second request, which names the same file and yet gets the body
  // instead of another redirect.
  EXPECT_EQ(moved.headers["location"],
            server_->http_base("localhost") + "/files/a.bin?redirected=1");

  FetchRequest follow;
  follow.url = server_->https_base() + "/files/a.bin";
  follow.ca_file = server_->ca_file();
  follow.follow_redirects = true;
  FetchResult followed = Fetch(follow);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.redirects, 1);
  EXPECT_EQ(followed.body, content_);
  std::vector<json> lines = server_->Requests();
  // One request from the plain Get and two from the followed one.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back()["scheme"], "http");
  EXPECT_EQ(lines.back()["headers"]["Host"], "localhost:" + std::to_string(server_->http_port()));
}

// Lower bounds only: the knobs must slow a transfer down; how fast the host is does not matter.
TEST_F(FileHosting, RateCapAndStallSlowTheBodyDown) {
  // At 600000 bytes per second the 300000 bytes need half a second, and the bound of 0.45 leaves a
  // little slack. The stall of 1.5 seconds is checked against 1.4 in the same way.
  Knobs({{"a.bin", {{"rate_bytes_per_second", 600000}}},
         {"b.bin", {{"stall_after_bytes", 1000}, {"stall_seconds", 1.5}}}});
  FetchResult capped = Get("a.bin");
  EXPECT_EQ(capped.body, content_);
  EXPECT_GE(capped.seconds, 0.45);

  FetchResult stalled = Get("b.bin");
  EXPECT_EQ(stalled.body, content_);
  EXPECT_GE(stalled.seconds, 1.4);

  // A client that gives up on a stalled transfer got the bytes before the stall.
  Knobs({{"b.bin", {{"stall_after_bytes", 1000}, {"stall_seconds", 30}}}});
  FetchRequest request;
  request.url = server_->https_base() + "/files/b.bin";
  request.ca_file = server_->ca_file();
  request.timeout_seconds = 1;
  FetchResult gave_up = Fetch(request);
  EXPECT_EQ(gave_up.curl_code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(gave_up.body, content_.substr(0, 1000));

  // A client that leaves in the middle of a paced HTTPS body does not take the server down.
  Knobs({{"b.bin", {{"rate_bytes_per_second", 50000}}}});
  // The request still has its one-second limit, while 300000 bytes at 50000 per second would take
  // six.
  EXPECT_EQ(Fetch(request).curl_code, CURLE_OPERATION_TIMEDOUT);
  // Gives the server time to run into the closed connection before the next request checks that it
  // still answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Get("a.bin").body, content_);
}

TEST_F(FileHosting, KnobOfTheWrongTypeAnswers500) {
  // A value that cannot be read is reported as a configuration error and is not treated as if the
  // knob were absent.
  Knobs({{"a.bin", {{"fail_first", "two"}}}});
  FetchResult result = Get("a.bin");
  EXPECT_EQ(result.status, 500);
  EXPECT_NE(result.body.find("services.json"), std::string::npos);
}

TEST_F(FileHosting, FilesThatChangeBetweenRequestsAndRuns) {
  Knobs({{"a.bin", {{"changes", "per_request"}}}, {"b.bin", {{"changes", "per_run"}}}});
  std::string first = Get("a.bin").body, second = Get("a.bin").body;
  ASSERT_EQ(first.size(), content_.size());
  // Only the first 16 bytes vary; everything behind them stays as stored, so a range starting at
  // 16 matches the original content.
  EXPECT_NE(first.substr(0, 16), second.substr(0, 16));
  EXPECT_EQ(first.substr(16), content_.substr(16));
  EXPECT_EQ(Get("a.bin", "16-99").body, content_.substr(16, 84));

  std::string run_one = Get("b.bin").body;
  // Within one run the changed bytes stay the same, for whole answers and ranges alike.
  EXPECT_EQ(Get("b.bin").body, run_one);
  EXPECT_EQ(Get("b.bin", "0-7").body, run_one.substr(0, 8));
  EXPECT_NE(run_one, content_);
  // A new process on the same files counts as a new run, which must change the first 16 bytes
  // again and leave the rest.
  Start();
  Knobs({{"b.bin", {{"changes", "per_run"}}}});
  std::string run_two = Get("b.bin").body;
  EXPECT_NE(run_two.substr(0, 16), run_one.substr(0, 16));
  EXPECT_EQ(run_two.substr(16), run_one.substr(16));
}

}  // namespace
