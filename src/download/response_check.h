// Header lines and the acceptance of a slice's response. A server may ignore a Range header and
// answer 200 with the whole file; writing that body at the slice's offset would produce a file of
// the right size with the wrong bytes. So every ranged response must be a 206 whose Content-Range
// starts exactly where the slice asked (and ends where it asked, when the slice end is known).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

struct HeaderLine {
  std::string name;  // lower case
  std::string value;
};

// Splits a header line at its first ": "; the value loses its final two characters (the CRLF).
// Nothing when there is no ": ".
std::optional<HeaderLine> ParseHeaderLine(std::string_view line);
// The status code of a status line ("HTTP/1.1 206 Partial Content"), else nothing.
std::optional<long> ParseStatusLine(std::string_view line);

struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;  // -1 for "*"
};
// "bytes 0-99/1000" or "bytes 0-99/*"; nothing for anything else.
std::optional<ContentRange> ParseContentRange(std::string_view value);

struct SliceRequest {
  int64_t offset = 0;      // first byte asked for
  int64_t end = -1;        // last byte asked for, -1 to the end of the file
  int64_t file_size = -1;  // as the file-information request reported, -1 unknown
};

// Whether the response (status code and Content-Range header text, empty when absent) delivers
// exactly the bytes the slice asked for.
bool AcceptSliceResponse(const SliceRequest& request, long status, std::string_view content_range);

}  // namespace kavro
