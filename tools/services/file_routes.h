// Hosting of component archives and other files: GET and HEAD under /files/<name> from the
// state folder's files/, with single byte ranges (206, Content-Range, 416 outside the file) and
// fault knobs from services.json, "files": {"*": {...}, "<name>": {...}} (a file's own knobs
// override the global ones key by key):
//   rate_bytes_per_second  cap per connection
//   reset_after_bytes      close the connection after that many body bytes
//   ignore_range           answer 200 with the whole body although Accept-Ranges says bytes
//   accept_ranges: "none"  announce no ranges and ignore Range
//   content_length_delta   announce a Content-Length off by this many bytes
//   fail_first, fail_status  answer the first N requests of the file with that status (503)
//   redirect: {host, port ("http", "https" or a number), scheme, status}  send the client
//                          elsewhere once (the redirected request carries ?redirected=1)
//   stall_seconds, stall_after_bytes  send nothing for that long after that many body bytes
//   changes: "per_run" | "per_request"  the first bytes differ per server run / per request
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "service_state.h"

namespace services {

struct RangeDecision {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  uint64_t first = 0;
  uint64_t length = 0;
};

// What to send for a Range header value (empty: none) on a file of `size` bytes. A single range
// "bytes=a-b", "bytes=a-" or "bytes=-n" gives the part; a range that starts beyond the end is
// unsatisfiable; anything else (several ranges, a malformed value) gives the whole file, as a
// server may.
RangeDecision DecideRange(std::string_view header, uint64_t size);

// A file name under files/: relative, '/'-separated, no empty, "." or ".." parts, no backslash.
bool IsSafeFileName(std::string_view name);

void AddFileRoutes(httplib::Server& server, ServiceState& state, const char* scheme);

}  // namespace services
