/*
 * Checks, without a server, the rules for using an HTTP reply in a download: one function compares
 * status and Content-Range with the requested slice, one parses that header, and one folds header
 * lines in arrival order into a FileInfo. The inputs are literal strings, so the cases spell out
 * which replies are accepted.
 */
#include "download/response_check.h"

#include <gtest/gtest.h>

#include "download/file_info.h"

namespace kavro {
namespace {

TEST(ResponseCheck, SliceResponses) {
  struct Case {
    const char* name;
    SliceRequest request;
    long status;
    const char* content_range;
    bool accepted;
  };
  // Requests are first byte, last byte and file size, with -1 for an open end or unknown size. A
  // 200 carries the whole file, so 0-999 of 1000 accepts it while 0-199 refuses it.
  const Case cases[] = {
      {"exact range", {100, 199, 1000}, 206, "bytes 100-199/1000", true},
      {"total unknown", {100, 199, 1000}, 206, "bytes 100-199/*", true},
      {"range ignored, whole file", {100, 199, 1000}, 200, "", false},
      {"whole file asked, 200", {0, 999, 1000}, 200, "", true},
      {"first slice of many, 200", {0, 199, 1000}, 200, "", false},
      {"other start", {100, 199, 1000}, 206, "bytes 0-99/1000", false},
      {"shorter range", {100, 199, 1000}, 206, "bytes 100-150/1000", false},
      {"other file size", {100, 199, 1000}, 206, "bytes 100-199/2000", false},
      {"206 without Content-Range", {100, 199, 1000}, 206, "", false},
      {"error page", {100, 199, 1000}, 404, "", false},
      {"open end resumed", {500, -1, -1}, 206, "bytes 500-999/1000", true},
      {"open end resumed, 200", {500, -1, -1}, 200, "", false},
      {"open end from zero", {0, -1, -1}, 200, "", true},
      {"open end from zero, error", {0, -1, -1}, 500, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AcceptSliceResponse(c.request, c.status, c.content_range), c.accepted) << c.name;
  }
}

TEST(ResponseCheck, ContentRangeParsing) {
  auto range = ParseContentRange("bytes 0-99/1000");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 0);
  EXPECT_EQ(range->last, 99);
  EXPECT_EQ(range->total, 1000);
  EXPECT_EQ(ParseContentRange("bytes 5-9/*")->total, -1);
  // Each of these must give an empty result: 9-5 runs backwards, and 0-99 does not fit in a total
  // of 50.
  for (const char* bad :
       {"", "bytes */1000", "bytes 9-5/1000", "items 0-1/2", "bytes 0-99/50", "bytes a-b/c"}) {
    EXPECT_FALSE(ParseContentRange(bad)) << bad;
  }
}

TEST(ResponseCheck, FileInfoHeaders) {
  FileInfo info;
  ApplyHeaderLine("HTTP/1.1 302 Found\r\n", info);
  ApplyHeaderLine("Content-Length: 120\r\n", info);
  ApplyHeaderLine("Accept-Ranges: NONE\r\n", info);
  EXPECT_EQ(info.content_length, 120);
  EXPECT_FALSE(info.accept_ranges);
  // The redirect's headers must not describe the file: the last response starts afresh.
  ApplyHeaderLine("HTTP/1.1 200 OK\r\n", info);
  ApplyHeaderLine("Transfer-Encoding: chunked\r\n", info);
  ApplyHeaderLine("content-md5: q1w2e3==\r\n", info);
  ApplyHeaderLine("\r\n", info);
  // -1 means the length is unknown: the redirect's 120 is gone and the chunked reply supplied
  // none.
  EXPECT_EQ(info.content_length, -1);
  EXPECT_TRUE(info.accept_ranges);
  EXPECT_EQ(info.content_md5, "q1w2e3==");
}

}  // namespace
}  // namespace kavro
