// A small HTTP server on 127.0.0.1 for the download tests, with knobs for the ways servers
// misbehave: ranges ignored or refused, no Content-Length, HEAD 404, connections reset after some
// bytes, a redirect to another host name, a per-connection rate cap and a stall. It stops with its
// destructor. Files live at /file/<name>; /redirect/<name> answers 302 to
// http://localhost:<port>/file/<name>. Every SetFile makes a new version of the file, with
// its own validators when they are switched on.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace download_test {

struct ServerKnobs {
  std::atomic<bool> ignore_range{false};        // answer 200 with the whole body
  std::atomic<bool> accept_ranges_none{false};  // "Accept-Ranges: none", ranges ignored
  std::atomic<bool> no_content_length{false};   // chunked body, no Content-Length
  std::atomic<bool> head_404{false};
  std::atomic<int64_t> reset_after{-1};  // close a response after this many body bytes ...
  std::atomic<int> resets_left{0};       // ... this many times
  std::atomic<int64_t> rate{-1};         // bytes per second per response
  std::atomic<int64_t> stall_after{-1};  // hold every response before this file offset
  std::atomic<bool> validators{false};   // ETag and Last-Modified per file version; If-Range
  std::atomic<int> head_status{0};       // answer HEAD with this status (403, 405), 0 normally
  std::atomic<bool> head_silent{false};  // accept HEAD and never answer it
};

struct RequestRecord {
  std::string method;
  std::string path;
  std::string range;  // the Range header, empty when absent
  std::string if_range;
};

class TestServer {
 public:
  TestServer();
  ~TestServer();

  int port() const { return port_; }
  // http://127.0.0.1:<port>/file/<name>
  std::string Url(const std::string& name) const;
  std::string RedirectUrl(const std::string& name) const;
  void SetFile(const std::string& name, std::string body);
  ServerKnobs& knobs() { return knobs_; }

  int64_t body_bytes_sent() const { return body_bytes_sent_.load(); }
  void reset_counters();
  std::vector<RequestRecord> requests() const;
  int CountRequests(const std::string& method) const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res, const std::string& name);
  // Sends body[first, first + length) honouring the rate, reset and stall knobs.
  bool Send(const std::string& body, size_t first, size_t length, size_t offset,
            httplib::DataSink& sink);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  ServerKnobs knobs_;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> body_bytes_sent_{0};
  mutable std::mutex mutex_;
  struct Hosted {
    std::shared_ptr<const std::string> body;
    std::string etag;
    std::string last_modified;
  };
  std::map<std::string, Hosted> files_;
  int versions_ = 0;
  std::vector<RequestRecord> requests_;
};

// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t size, uint32_t seed);

}  // namespace download_test
