/*
 * Runs one blocking libcurl transfer and gathers what came back into a FetchResult. Fetch sets up
 * an easy handle from the request; during curl_easy_perform libcurl calls OnBody and OnHeader,
 * which write straight into that result through their user pointers. The curl code and the HTTP
 * status are returned side by side, so a refused certificate can be told from a 404.
 */
#include "http_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace testing_support {
namespace {

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// libcurl passes one complete header line per call, the status line included. "Content-Length:
// 5\r\n" is stored as "content-length" with the value "5"; a repeated name keeps its last value,
// and lines without a colon are passed over.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new response after a redirect
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // If only the line end is left, find_last_not_of gives npos, npos + 1 wraps to 0, and the
    // value becomes empty.
    value.erase(value.find_last_not_of("\r\n") + 1);
    (*headers)[name] = value;
  }
  return size * count;
}

}  // namespace

FetchResult Fetch(const FetchRequest& request) {
  FetchResult result;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
  curl_slist* headers = nullptr;
  for (const std::string& header : request.headers)
    headers = curl_slist_append(headers, header.c_str());
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &result.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.follow_redirects) curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  if (!request.range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, request.range.c_str());
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    // The explicit size lets a body with zero bytes go out whole.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  if (headers != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  auto start = std::chrono::steady_clock::now();
  result.curl_code = curl_easy_perform(c);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &result.redirects);
  // libcurl keeps only a pointer to this list, so it can be freed only after the transfer.
  curl_slist_free_all(headers);
  return result;
}

}  // namespace testing_support
