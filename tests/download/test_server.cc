/*
 * Serves in-memory files over HTTP from a background thread and breaks the protocol on demand. The
 * constructor registers two routes, binds a free port and waits until the listener runs. Handle
 * records the request, copies the file's entry, chooses status and headers from the knobs, and
 * gives the library a callback that sends the body through Send, piece by piece. The mutex guards
 * the files, the version counter and the request log, which tests and handler threads share; the
 * knobs and the byte count are atomics.
 */
#include "download/test_server.h"

#include <chrono>
#include <ctime>
#include <random>

namespace download_test {
namespace {

constexpr size_t kPiece = 16 * 1024;

// "bytes=a-b" or "bytes=a-" against a body of `size` bytes; false when absent or unusable.
bool ParseRange(const std::string& header, size_t size, size_t& first, size_t& last) {
  if (header.rfind("bytes=", 0) != 0) return false;
  std::string range = header.substr(6);
  size_t dash = range.find('-');
  // A dash at position zero is the suffix form, such as bytes=-500, and a comma means several
  // ranges. Both are turned down before first and last are written, so the caller keeps its
  // whole-body values.
  if (dash == std::string::npos || dash == 0 || range.find(',') != std::string::npos) return false;
  first = std::stoull(range.substr(0, dash));
  // size must not be zero, or size - 1 wraps; Handle tests for an empty body first. With 300
  // bytes, bytes=100- gives 100 to 299, and bytes=100-999 is cut to the same.
  last = dash + 1 < range.size() ? std::stoull(range.substr(dash + 1)) : size - 1;
  if (last >= size) last = size - 1;
  return first <= last && first < size;
}

}  // namespace

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  // The standard fixes the output of mt19937, so a seed gives the same bytes on every platform,
  // and a shorter result is a prefix of a longer one.
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

TestServer::TestServer() {
  server_.Get(R"(/file/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res, req.matches[1]);
  });
  server_.Get(R"(/redirect/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.method, req.path, req.get_header_value("Range"), ""});
    }
    res.set_redirect("http://localhost:" + std::to_string(port_) + "/file/" +
                     std::string(req.matches[1]));
  });
  // Binding comes before the thread starts, so port_ is set before a handler or Url reads it.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  // Set before stop and join, because a handler holding back a HEAD answer polls this flag and
  // would otherwise keep its thread busy while join waits.
  stopping_ = true;
  server_.stop();
  thread_.join();
}

std::string TestServer::Url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/file/" + name;
}

std::string TestServer::RedirectUrl(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/redirect/" + name;
}

void TestServer::SetFile(const std::string& name, std::string body) {
  std::lock_guard lock(mutex_);
  int version = ++versions_;
  // A date per version, one day apart, so that Last-Modified alone also tells versions apart.
  char date[64];
  std::time_t when = 1700000000 + static_cast<std::time_t>(version) * 86400;
  // std::gmtime (Windows has no gmtime_r): no other thread of the tests' servers formats dates.
  std::strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&when));
  // A response under way holds its own pointer to the old body, so replacing the entry neither
  // changes nor frees the bytes it is sending.
  files_[name] = {std::make_shared<const std::string>(std::move(body)),
                  "\"v" + std::to_string(version) + "\"", date};
}

void TestServer::reset_counters() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  body_bytes_sent_ = 0;
}

std::vector<RequestRecord> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int TestServer::CountRequests(const std::string& method) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& record : requests_) count += record.method == method;
  return count;
}

void TestServer::Handle(const httplib::Request& req, httplib::Response& res,
                        const std::string& name) {
  // The range logic is ours, not the library's: the knobs must be able to get it wrong.
  const_cast<httplib::Request&>(req).ranges.clear();
  std::shared_ptr<const std::string> body;
  Hosted hosted;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(
        {req.method, req.path, req.get_header_value("Range"), req.get_header_value("If-Range")});
    auto it = files_.find(name);
    if (it != files_.end()) hosted = it->second;
    body = hosted.body;
  }
  if (!body || (req.method == "HEAD" && knobs_.head_404)) {
    res.status = 404;
    return;
  }
  if (req.method == "HEAD" && knobs_.head_status != 0) {
    res.status = knobs_.head_status;
    return;
  }
  while (req.method == "HEAD" && knobs_.head_silent && !stopping_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool validators = knobs_.validators;
  if (validators) {
    res.set_header("ETag", hosted.etag);
    res.set_header("Last-Modified", hosted.last_modified);
  }
  // If-Range naming another version asks for the whole (new) file, as HTTP says.
  std::string if_range = req.get_header_value("If-Range");
  // Without validators an If-Range header is ignored and the range is still served.
  bool range_allowed = if_range.empty() || !validators || if_range == hosted.etag ||
                       if_range == hosted.last_modified;
  size_t first = 0;
  size_t last = body->empty() ? 0 : body->size() - 1;
  bool ranged = !knobs_.ignore_range && !knobs_.accept_ranges_none && !body->empty() &&
                range_allowed &&
                ParseRange(req.get_header_value("Range"), body->size(), first, last);
  res.set_header("Accept-Ranges", knobs_.accept_ranges_none ? "none" : "bytes");
  res.status = ranged ? 206 : 200;
  if (ranged) {
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                        "/" + std::to_string(body->size()));
  }
  size_t length = body->empty() ? 0 : last - first + 1;
  if (knobs_.no_content_length) {
    res.set_chunked_content_provider(
        "application/octet-stream",
        [this, body, first, length](size_t offset, httplib::DataSink& sink) {
          if (offset >= length) {
            sink.done();
            return true;
          }
          return Send(*body, first, length, offset, sink);
        });
    return;
  }
  if (length == 0) {
    res.set_content("", "application/octet-stream");
    return;
  }
  res.set_content_provider(
      length, "application/octet-stream",
      [this, body, first](size_t offset, size_t size, httplib::DataSink& sink) {
        // The library passes the bytes still to send as size, so offset + size is the constant
        // total that Send expects as length.
        return Send(*body, first, offset + size, offset, sink);
      });
}

bool TestServer::Send(const std::string& body, size_t first, size_t length, size_t offset,
                      httplib::DataSink& sink) {
  // One piece per call; the library calls again from the new offset.
  size_t piece = std::min(kPiece, length - offset);
  int64_t reset_after = knobs_.reset_after;
  // reset_after counts from the start of this response, and resets_left is touched just when the
  // piece would cross that limit. With 20000, the first 16384 bytes go out whole, then 3616 of the
  // next piece, then the connection ends.
  if (reset_after >= 0 && offset + piece > static_cast<size_t>(reset_after) &&
      knobs_.resets_left.fetch_sub(1) > 0) {
    size_t allowed = static_cast<size_t>(reset_after) > offset ? reset_after - offset : 0;
    if (allowed > 0) sink.write(body.data() + first + offset, allowed);
    body_bytes_sent_ += static_cast<int64_t>(allowed);
    return false;  // the library closes the connection
  }
  int64_t stall_after = knobs_.stall_after;
  // stall_after is a position in the file, hence first is added. The knob is read again each
  // round, so a test can release the response; a client that has gone or a stopping server also
  // ends the wait.
  while (stall_after >= 0 && first + offset + piece > static_cast<size_t>(stall_after) &&
         !stopping_ && sink.is_writable()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stall_after = knobs_.stall_after;
  }
  if (stopping_) return false;
  int64_t rate = knobs_.rate;
  if (rate > 0) {
    // The pause comes before the write: 16384 bytes at 65536 bytes per second wait 250000
    // microseconds.
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<int64_t>(piece) * 1000000 / rate));
  }
  if (!sink.write(body.data() + first + offset, piece)) return false;
  body_bytes_sent_ += static_cast<int64_t>(piece);
  return true;
}

}  // namespace download_test
