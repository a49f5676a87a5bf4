/*
 * Performs blocking HTTP requests with libcurl: POST, download into a file and multipart upload.
 * Each helper follows the same path: take the settings, start a CgiMonitor, create an easy handle,
 * set the options, perform the transfer, then report and return the response. libcurl holds plain
 * pointers to the sinks, the file, the header list and the form, so these must stay alive until
 * Perform returns.
 */
#include "http/curl_http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <memory>

#include "download/extra_trust.h"
#include "http/cgi_monitor.h"
#include "platform/files.h"
#include "platform/win_error.h"
#include "settings/settings.h"

namespace tool {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Collects a body or a header block in memory, refusing to grow past the settings' limit (the
// transfer then ends with CURLE_WRITE_ERROR rather than exhausting memory).
struct MemorySink {
  std::string* text;
  uint64_t limit;
};

// libcurl ends the transfer when a write callback returns a count other than the one it was given,
// so 0 means stop. With a limit of 1000 and 900 bytes held, a chunk of 100 is still taken and one
// of 101 is refused.
size_t AppendToMemory(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<MemorySink*>(user);
  size_t bytes = size * count;
  if (sink->text->size() + bytes > sink->limit) return 0;
  sink->text->append(data, bytes);
  return bytes;
}

// A failed disk write also returns 0, so the download ends with CURLE_WRITE_ERROR instead of going
// on with a gap in the file.
size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* file = static_cast<platform::File*>(user);
  size_t bytes = size * count;
  return file->Write(data, bytes) ? bytes : 0;
}

// Options every helper shares: verification on, the extra authority, the low-speed abort.
void SetCommonOptions(CURL* easy, const Settings& settings) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  kavro::SetExtraTrust(easy, settings.ca_file);
  // Both values are needed: with either at zero the low-speed abort stays off.
  if (settings.low_speed_limit_bytes > 0 && settings.low_speed_time.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(settings.low_speed_limit_bytes));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(settings.low_speed_time.count()));
  }
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

// A handle for one request; empty, with the failure in `response` and reported, when libcurl
// cannot make one.
EasyHandle NewEasy(CgiMonitor& monitor, HttpResponse& response) {
  // The failure is reported here because the callers return at once on an empty handle and never
  // reach their own Report call.
  EasyHandle easy(curl_easy_init());
  if (!easy) {
    response.error_code = CURLE_FAILED_INIT;
    monitor.Report(response);
  }
  return easy;
}

// The answer's header block, and its body unless `body` is null, go into memory.
void CollectInMemory(CURL* easy, MemorySink* body, MemorySink* header) {
  // With a null body the write target is left as it is; CurlDownload has already pointed it at its
  // file.
  if (body) {
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendToMemory);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, header);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &AppendToMemory);
}

// Runs the prepared transfer; the result and the status go into `response`.
void Perform(CURL* easy, HttpResponse& response) {
  response.error_code = static_cast<int32_t>(curl_easy_perform(easy));
  // Stays 0 when no status line arrived, for example after a failed connection; error_code then
  // tells the failure.
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  response.http_code = static_cast<int32_t>(code);
}

}  // namespace

CurlHeaders::~CurlHeaders() { curl_slist_free_all(list_); }

void CurlHeaders::Append(const std::string& line) {
  // On failure curl_slist_append returns null and leaves the old list intact. Assigning that null
  // would lose the lines gathered so far and leak them; this way only the new line is missing.
  if (curl_slist* grown = curl_slist_append(list_, line.c_str())) list_ = grown;
}

HttpResponse CurlPost(std::string_view url, std::string_view body) {
  CurlHeaders headers;
  headers.Append("Content-Type: ");
  headers.Append(fmt::format("Content-Length: {}", body.size()));
  headers.Append(fmt::format("Vad-Access-Businessid: {}", "pc_crv"));
  // The list is freed when this function returns, which is after the blocking request has
  // finished.
  return CurlPostWithHeaders(url, body, headers.get());
}

HttpResponse CurlPostWithHeaders(std::string_view url, std::string_view body,
                                 const curl_slist* headers) {
  CgiMonitor monitor(std::string(url), "Post", std::string(body));
  HttpResponse response;
  // One copy of the settings serves the whole request, so its limits and timeouts belong together.
  Settings settings = CurrentSettings();
  EasyHandle easy = NewEasy(monitor, response);
  if (!easy) return response;
  // libcurl wants a zero-terminated URL, which a string_view does not promise.
  std::string url_text(url);
  MemorySink body_sink{&response.body, settings.max_answer_bytes};
  MemorySink header_sink{&response.header, settings.max_answer_bytes};
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers);
  CollectInMemory(easy.get(), &body_sink, &header_sink);
  curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_URL, url_text.c_str());
  // libcurl does not copy these bytes, so the caller's body must stay valid during the call. The
  // explicit size below lets the body hold zero bytes and go without a terminator.
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  SetCommonOptions(easy.get(), settings);
  // The answers of the JSON services are small: a bound on the whole request, not only on its
  // speed, keeps a silent server from holding the caller for the low-speed time.
  if (settings.request_timeout.count() > 0) {
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS,
                     static_cast<long>(settings.request_timeout.count()));
  }
  Perform(easy.get(), response);
  monitor.Report(response);
  return response;
}

HttpResponse CurlDownload(std::string_view url, std::string_view target_path) {
  HttpResponse response;
  // The file is opened before the monitor exists, so a failure here returns without a report.
  platform::File file = platform::File::Open(target_path, platform::File::Access::kWrite,
                                             platform::File::Disposition::kCreateAlways);
  if (!file.IsOpen()) {
    response.error_code = ErrnoFromWinError(file.error());
    return response;
  }
  // A GET has no body, so "null" stands in its place in a failure report.
  CgiMonitor monitor(std::string(url), "Download", "null");
  Settings settings = CurrentSettings();
  EasyHandle easy = NewEasy(monitor, response);
  if (!easy) return response;
  std::string url_text(url);
  MemorySink header_sink{&response.header, settings.max_answer_bytes};
  curl_easy_setopt(easy.get(), CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &file);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &WriteToFile);
  CollectInMemory(easy.get(), nullptr, &header_sink);
  SetCommonOptions(easy.get(), settings);
  // The body of an error answer such as a 404 page is written to the file as well, and a broken
  // transfer leaves the part that arrived. Callers must check the response before using the file.
  Perform(easy.get(), response);
  file.Close();
  monitor.Report(response);
  return response;
}

HttpResponse CurlUploadFile(std::string_view url, std::string_view file_path) {
  // A file that cannot be read becomes empty contents, and the request is still sent. The whole
  // file is held in memory, since the monitor takes the contents as the request body for its
  // failure report.
  std::string contents = platform::ReadWholeFile(file_path).value_or(std::string());
  CgiMonitor monitor(std::string(url), "Post", contents);
  HttpResponse response;
  Settings settings = CurrentSettings();
  EasyHandle easy = NewEasy(monitor, response);
  if (!easy) return response;
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(easy.get()),
                                                             &curl_mime_free);
  curl_mimepart* part = curl_mime_addpart(form.get());
  curl_mime_name(part, "cache-control:");
  curl_mime_data(part, "no-cache", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form.get());
  curl_mime_name(part, "content-type:");
  curl_mime_data(part, "multipart/form-data", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form.get());
  curl_mime_name(part, "file");
  curl_mime_filename(part, "data");
  // The size is given because the file may contain zero bytes; the fixed texts above can rely on
  // their terminator.
  curl_mime_data(part, contents.data(), contents.size());

  std::string url_text(url);
  MemorySink body_sink{&response.body, settings.max_answer_bytes};
  MemorySink header_sink{&response.header, settings.max_answer_bytes};
  curl_easy_setopt(easy.get(), CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_MIMEPOST, form.get());
  CollectInMemory(easy.get(), &body_sink, &header_sink);
  // Unlike the POST above, uploads and downloads get no bound on their total time here; a slow
  // transfer goes on as long as it stays above the low-speed limit.
  SetCommonOptions(easy.get(), settings);
  Perform(easy.get(), response);
  monitor.Report(response);
  return response;
}

// CurlDownload puts this value in error_code, where CURLcodes also go, and the numbers overlap: a
// missing folder gives ENOENT, which is 2, the same as CURLE_FAILED_INIT.
int ErrnoFromWinError(uint32_t win_error) {
  switch (win_error) {
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
    case 123:  // ERROR_INVALID_NAME
      return ENOENT;
    case platform::kErrorAccessDenied:
    case platform::kErrorSharingViolation:
    case platform::kErrorWriteProtect:
      return EACCES;
    case platform::kErrorNotEnoughMemory:
      return ENOMEM;
    case platform::kErrorFileExists:
    case platform::kErrorAlreadyExists:
      return EEXIST;
    case platform::kErrorDiskFull:
      return ENOSPC;
    default:
      return EINVAL;
  }
}

}  // namespace tool
