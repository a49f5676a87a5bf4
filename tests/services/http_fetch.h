// One HTTP request with libcurl for the services tests: what came back on the wire.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct FetchRequest {
  std::string url;
  std::string method = "GET";  // GET, HEAD or POST
  std::string body;            // POST body
  std::vector<std::string> headers;
  std::string range;    // "a-b" for a Range header
  std::string ca_file;  // trusted CA; verification always on
  bool follow_redirects = false;
  long timeout_seconds = 30;
};

struct FetchResult {
  int curl_code = 0;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // of the last response, names in lower case
  double seconds = 0;
  long redirects = 0;
};

FetchResult Fetch(const FetchRequest& request);

}  // namespace testing_support
