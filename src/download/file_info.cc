/*
 * Sends one blocking libcurl request and collects what the response headers say into a FileInfo.
 * During the transfer the header callback passes lines to ApplyHeaderLine, which starts over at a
 * status line; afterwards FetchFileInfo adds the final URL and status code and adjusts size and
 * range support for the first-byte request. HeadRefused then reads the stored status to tell
 * whether a failed HEAD is worth repeating as kFirstByte. The handle is reset at the start of each
 * request, so one ScopedCurl can serve several in turn.
 */
#include "download/file_info.h"
#include "download/extra_trust.h"

#include <charconv>

#include "download/engine_log.h"
#include "download/response_check.h"

namespace kavro {
namespace {

// Reporting all bytes as taken keeps the transfer going while the body is dropped.
size_t WriteBodyCallback(char*, size_t size, size_t count, void*) { return size * count; }

// The first-byte request wants headers only: a server that ignores the range would send the whole
// file, so the transfer ends at the first body bytes (as a write error that is expected).
size_t RefuseBodyCallback(char*, size_t size, size_t count, void*) {
  // The single byte of a served range is accepted; returning 0 for a larger piece makes libcurl
  // stop with CURLE_WRITE_ERROR, which FetchFileInfo expects.
  return size * count <= 1 ? size * count : 0;
}

size_t WriteHeaderCallback(char* data, size_t size, size_t count, void* info) {
  // The line from libcurl is not NUL-terminated, so its length has to come from the arguments.
  ApplyHeaderLine(std::string_view(data, size * count), *static_cast<FileInfo*>(info));
  return size * count;
}

int AbortCallback(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl abort the transfer.
  return static_cast<const std::atomic<bool>*>(abort)->load() ? 1 : 0;
}

bool IsNone(const std::string& value) {
  if (value.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(value[i])) != "none"[i]) return false;
  }
  return true;
}

}  // namespace

void ApplyHeaderLine(std::string_view line, FileInfo& info) {
  // Without this reset, a redirect's "Content-Length: 0" would stand as the file's size if the
  // final response gave none. The URL and status code are not touched here; they are set after the
  // transfer.
  if (ParseStatusLine(line)) {
    info.accept_ranges = true;
    info.content_length = -1;
    info.content_md5.clear();
    info.validators = Validators{};
    info.content_range_total = -1;
    return;
  }
  auto header = ParseHeaderLine(line);
  if (!header) return;
  if (header->name == "content-length") {
    int64_t value = -1;
    const std::string& text = header->value;
    // The whole value must be a non-negative number that fits: "12a", "-5" and an overflowing
    // number all give -1, the same as no header.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    info.content_length =
        ec == std::errc() && end == text.data() + text.size() && value >= 0 ? value : -1;
  } else if (header->name == "content-md5") {
    info.content_md5 = header->value;
  } else if (header->name == "accept-ranges") {
    // Only "none" turns ranges off; a missing header or another value leaves them assumed.
    if (IsNone(header->value)) info.accept_ranges = false;
  } else if (header->name == "content-range") {
    auto range = ParseContentRange(header->value);
    info.content_range_total = range ? range->total : -1;
  } else if (header->name == "etag") {
    info.validators.etag = header->value;
  } else if (header->name == "last-modified") {
    info.validators.last_modified = header->value;
  }
}

std::string Validators::IfRangeValue() const {
  // An ETag such as W/"abc" is weak and is passed over for the date.
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return last_modified;
}

ScopedCurl::~ScopedCurl() {
  if (curl_) curl_easy_cleanup(curl_);
}

CURL* ScopedCurl::Reset() {
  if (!curl_) {
    curl_ = curl_easy_init();
  } else {
    // A reset clears the options but keeps open connections, so a following request to the same
    // server can reuse one.
    curl_easy_reset(curl_);
  }
  return curl_;
}

// Relies on `info` from the failed request: FetchFileInfo stores the status before it returns
// false for it.
bool HeadRefused(const Options& options, const FileInfo& info) {
  return options.fetch_file_info_by_head &&
         (info.http_code == 403 || info.http_code == 405 || info.http_code == 501);
}

bool FetchFileInfo(ScopedCurl& scoped, const Options& options, const std::atomic<bool>& abort,
                   FileInfo& info, FileInfoRequest kind) {
  const bool first_byte = kind == FileInfoRequest::kFirstByte;
  CURL* curl = scoped.Reset();
  if (!curl) {
    EngineLog(options, "curl_easy_init failed.\n");
    return false;
  }
  // A refused option is logged and the request still goes on. curl_easy_setopt is variadic, so
  // numbers must be passed in as long.
  auto set = [&](CURLoption option, auto value, const char* text) {
    CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK) {
      EngineLog(options, "curl_easy_setopt(curl, %s) failed, return: %ld.\n", text,
                static_cast<long>(code));
    }
  };
  bool head = options.fetch_file_info_by_head && !first_byte;
  set(CURLOPT_VERBOSE, 0L, "CURLOPT_VERBOSE, 0L");
  set(CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL, 1L");
  set(CURLOPT_URL, options.url.c_str(), "CURLOPT_URL, url.c_str()");
  set(CURLOPT_NOBODY, head ? 1L : 0L, head ? "CURLOPT_NOBODY, 1L" : "CURLOPT_NOBODY, 0L");
  set(CURLOPT_FOLLOWLOCATION, 1L, "CURLOPT_FOLLOWLOCATION, 1L");
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.network_conn_timeout),
      "CURLOPT_CONNECTTIMEOUT_MS, options_->network_conn_timeout");
  // libcurl gives up when the speed stays below the limit for the given number of seconds, so one
  // value without the other is not applied.
  if (options.file_info_low_speed_limit > 0 && options.file_info_low_speed_time > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(options.file_info_low_speed_limit));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options.file_info_low_speed_time));
  }
  if (options.file_info_timeout > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.file_info_timeout));
  }
  set(CURLOPT_WRITEFUNCTION, first_byte ? &RefuseBodyCallback : &WriteBodyCallback,
      "CURLOPT_WRITEFUNCTION, __WriteBodyCallback");
  // Both ends of a range are inclusive, so this asks for one byte.
  if (first_byte) curl_easy_setopt(curl, CURLOPT_RANGE, "0-0");
  set(CURLOPT_HEADERFUNCTION, &WriteHeaderCallback,
      "CURLOPT_HEADERFUNCTION, __WriteHeaderCallback");
  set(CURLOPT_HEADERDATA, static_cast<void*>(&info), "CURLOPT_HEADERDATA, (void*)&fileInfo");
  // `stop` from the caller's thread ends a running request through this callback: the handle
  // itself belongs to the run's thread.
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortCallback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&abort));
  // libcurl calls the progress callback only while this is 0; otherwise the abort flag would not
  // be looked at.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  SetExtraTrust(curl, options.extra_ca_file);
  if (!options.proxy.empty()) {
    set(CURLOPT_PROXY, options.proxy.c_str(), "CURLOPT_PROXY, options_->proxy.c_str()");
  }
  curl_slist* header_chunk = nullptr;
  if (!options.headers.empty()) {
    for (const auto& [name, value] : options.headers) {
      // The list copies the text, so the temporary string may go; the list itself must live until
      // the transfer has ended.
      header_chunk = curl_slist_append(header_chunk, (name + ": " + value).c_str());
    }
    set(CURLOPT_HTTPHEADER, header_chunk, "CURLOPT_HTTPHEADER, headerChunk");
  }
  CURLcode code = curl_easy_perform(curl);
  // The handle still points at the freed list and at `info`; the Reset that opens the next request
  // clears both.
  if (header_chunk) curl_slist_free_all(header_chunk);
  long answered = 0;
  // The write error is forgiven only for these two statuses. An error page with a body also stops
  // in RefuseBodyCallback and stays a failure.
  if (first_byte && code == CURLE_WRITE_ERROR &&
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answered) == CURLE_OK &&
      (answered == 200 || answered == 206)) {
    code = CURLE_OK;  // more than the byte asked for was coming: the headers are all that counts
  }
  if (code != CURLE_OK) {
    EngineLog(options, "curl_easy_perform failed, CURLcode: %ld(%s).\n", static_cast<long>(code),
              curl_easy_strerror(code));
    return false;
  }
  char* effective = nullptr;
  // The text belongs to the handle, so it is copied. Without a redirect it is the requested URL.
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    info.redirect_url = effective;
  }
  long status = 0;
  code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    EngineLog(options, "Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n",
              static_cast<long>(code), curl_easy_strerror(code));
  }
  info.http_code = status;
  if (first_byte && status == 206) {
    // The range was served: the total size is in Content-Range, not in the one-byte length.
    info.content_length = info.content_range_total;
    return true;
  }
  if (first_byte && status == 200) {
    // Content-Length already describes the whole file here and is kept.
    info.accept_ranges = false;  // a whole body in answer to a range
    return true;
  }
  // A 206 is not accepted here, since a request by options sets no range of its own.
  if (status == 200 || status == 350) return true;
  EngineLog(options, "HTTP response code error, code: %ld.\n", status);
  return false;
}

}  // namespace kavro
