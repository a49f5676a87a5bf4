/*
 * Runs one GET or POST on a fresh WinHttpClient and copies its outcome into an HttpResponse. Each
 * helper creates its CgiMonitor before the request and reports last, once the response is
 * complete. DownloadWithFallback tries libcurl first and turns to this transport only after a
 * failure.
 */
#include "http/win_http.h"

#include <fmt/format.h>

#include "http/cgi_monitor.h"
#include "http/curl_http.h"
#include "platform/files.h"
#include "platform/win_error.h"

namespace tool {

HttpResponse DownloadWithFallback(std::string_view url, std::string_view target_path) {
  HttpResponse response = CurlDownload(url, target_path);
  // The second answer replaces the first as a whole, so libcurl's error is not kept.
  if (response.Failed()) response = WinHttpDownload(url, target_path, nullptr);
  return response;
}

HttpResponse WinHttpDownload(std::string_view url, std::string_view target_path,
                             ProgressCallback progress) {
  CgiMonitor monitor(std::string(url), "Download", "null");
  WinHttpClient client{std::string(url)};
  client.set_progress(std::move(progress));
  client.Request(/*is_download=*/true, "GET");

  HttpResponse response;
  response.header = client.response_headers();
  response.http_code = client.StatusCode();
  response.error_code = static_cast<int32_t>(client.last_error());
  // A body that broke off is written too, with the transport's error in the response, so a file at
  // the target does not by itself mean success.
  if (!client.raw_body().empty()) {
    platform::File file = platform::File::Open(target_path, platform::File::Access::kWrite,
                                               platform::File::Disposition::kCreateAlways);
    // A file that cannot be opened or written is a failed download, not a silent success.
    if (!file.IsOpen()) {
      // The transport's error comes first: a time-out (12002) stays 12002 even when the file
      // cannot be opened either.
      if (response.error_code == 0) response.error_code = static_cast<int32_t>(file.error());
    } else if (!file.Write(client.raw_body().data(), client.raw_body().size())) {
      if (response.error_code == 0)
        response.error_code = static_cast<int32_t>(platform::LastError());
    }
  }
  monitor.Report(response);
  return response;
}

HttpResponse WinHttpPost(std::string_view url, std::string_view body,
                         std::string_view content_type) {
  CgiMonitor monitor(std::string(url), "Post", std::string(body));
  WinHttpClient client{std::string(url)};
  client.set_body(std::string(body));
  // The length counts bytes, not characters, and each line ends in CRLF as the client's header
  // block requires.
  client.set_extra_headers(
      fmt::format("Content-Length: {}\r\nContent-Type: {}\r\n"
                  "Vad-Access-Businessid: {}\r\n",
                  body.size(), content_type, "pc_crv"));
  client.Request(/*is_download=*/false, "POST");

  HttpResponse response;
  response.body = client.decoded_body();
  response.header = client.response_headers();
  response.http_code = client.StatusCode();
  response.error_code = static_cast<int32_t>(client.last_error());
  monitor.Report(response);
  return response;
}

}  // namespace tool
