// The file-information request: a HEAD (or a GET whose body is dropped) that tells the file's
// size, whether the server takes ranges, its Content-MD5 and the URL after redirects.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/options.h"

namespace kavro {

// What identifies one version of the file on the server: a change of either means that bytes
// saved earlier belong to another file.
struct Validators {
  std::string etag;
  std::string last_modified;
  bool operator==(const Validators&) const = default;
  // The value of an If-Range header: a strong ETag (a weak one never matches there), else the
  // Last-Modified date; empty when the server gave neither.
  std::string IfRangeValue() const;
};

struct FileInfo {
  bool accept_ranges = true;
  int64_t content_length = -1;
  std::string content_md5;
  std::string redirect_url;
  Validators validators;
  int64_t content_range_total = -1;  // from a Content-Range header, -1 when absent or "*"
  long http_code = 0;                // of the last response
};

// Applies one header line to `info`. A status line starts a new response of a redirect chain, so
// the fields describe the last response only, not a header left over from a redirect.
void ApplyHeaderLine(std::string_view line, FileInfo& info);

// One libcurl easy handle, created on first use and cleaned up with the object.
class ScopedCurl {
 public:
  ScopedCurl() = default;
  ~ScopedCurl();
  ScopedCurl(const ScopedCurl&) = delete;
  ScopedCurl& operator=(const ScopedCurl&) = delete;
  // The handle, reset to its defaults; null when it cannot be created.
  CURL* Reset();

 private:
  CURL* curl_ = nullptr;
};

enum class FileInfoRequest {
  kByOptions,  // HEAD, or a GET whose body is dropped (fetch_file_info_by_head)
  kFirstByte,  // GET of byte 0 only, for servers that refuse HEAD
};

// Runs the request on `curl`; `abort` ends it at once when set from another thread.
bool FetchFileInfo(ScopedCurl& curl, const Options& options, const std::atomic<bool>& abort,
                   FileInfo& info, FileInfoRequest kind = FileInfoRequest::kByOptions);
// Whether a failed HEAD was refused as a method (signed-URL storage answers 403 or 405 to HEAD
// and serves GET), so that asking by GET may work.
bool HeadRefused(const Options& options, const FileInfo& info);

}  // namespace kavro
