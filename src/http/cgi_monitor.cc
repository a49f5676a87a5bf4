/*
 * Measures one HTTP request and reports its outcome as an analytics event. The clock starts in the
 * constructor, so the object has to be created just before the transfer, and Report called once
 * the response is filled in.
 */
#include "http/cgi_monitor.h"

#include <chrono>
#include <utility>

namespace tool {
namespace {

// Wall-clock time; only the difference between two readings is used.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

CgiMonitor::CgiMonitor(std::string url, std::string method, std::string request_body)
    : start_ms_(NowMs()),
      url_(std::move(url)),
      method_(std::move(method)),
      request_body_(std::move(request_body)) {}

report::EventParams CgiMonitor::BuildParams(const HttpResponse& response,
                                            int64_t elapsed_ms) const {
  report::EventParams params{
      {"cgi_request_url", url_},
      {"cgi_request_method", method_},
      // "comsume" as the collector's key is spelt; the reports' readers look it up by this name.
      {"cgi_request_comsume", std::to_string(elapsed_ms)},
      {"cgi_request_result", "0"},
  };
  // A 404 with error_code 0 counts as failed too, so it reports "-1" with the details. A
  // successful request sends neither its body nor the answer.
  if (response.Failed()) {
    params["cgi_request_result"] = "-1";
    params["cgi_request_body"] = request_body_;
    params["cgi_request_http_code"] = std::to_string(response.http_code);
    params["cgi_request_error_code"] = std::to_string(response.error_code);
    params["cgi_request_response_body"] = response.body;
    params["cgi_request_response_header"] = response.header;
  }
  return params;
}

void CgiMonitor::Report(const HttpResponse& response) const {
  report::ReportEvent("cgi_monitor", BuildParams(response, NowMs() - start_ms_));
}

}  // namespace tool
