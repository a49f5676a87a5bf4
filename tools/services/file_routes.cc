/*
 * Answers GET requests for hosted files and misbehaves on demand. A request passes the config
 * load, the name check, the request count, the deliberate failure and the redirect, in that order,
 * before SendFile settles status, range and announced length. The body is then streamed by a
 * BodyWriter, which the server library calls after the handler has returned. Config, counters,
 * ports and interruptible sleeps come from the ServiceState handed to the routes, which therefore
 * has to outlive them.
 */
#include "file_routes.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

namespace services {
namespace {

using nlohmann::json;

// The fault settings of one file after merging. The defaults describe a plain download, so an
// absent key changes nothing. ReadKnobs repeats the same defaults in its lookups, so both places
// have to be changed together.
struct FileKnobs {
  double rate = 0;
  // Optional because 0 is a meaningful value: the connection then closes before any body byte.
  std::optional<uint64_t> reset_after;
  bool ignore_range = false;
  bool no_ranges = false;
  int64_t length_delta = 0;
  int64_t fail_first = 0;
  int fail_status = 503;
  // Stays null unless configured; ServeFile redirects only when this is an object.
  json redirect;
  double stall_seconds = 0;
  uint64_t stall_after = 0;
  std::string changes;
};

// Merges one level deep: with "*" {"fail_first": 2, "rate_bytes_per_second": 1000} and the file's
// own {"fail_first": 0}, the result is 0 and 1000. A file's own "redirect" object replaces the
// global one as a whole. A value of the wrong type throws, and the handler in AddFileRoutes turns
// that into a 500.
FileKnobs ReadKnobs(const json& config, const std::string& name) {
  json files = config.value("files", json::object());
  json merged = files.value("*", json::object());
  merged.update(files.value(name, json::object()));
  FileKnobs knobs;
  knobs.rate = merged.value("rate_bytes_per_second", 0.0);
  if (merged.contains("reset_after_bytes")) {
    knobs.reset_after = merged["reset_after_bytes"].get<uint64_t>();
  }
  knobs.ignore_range = merged.value("ignore_range", false);
  knobs.no_ranges = merged.value("accept_ranges", std::string("bytes")) == "none";
  knobs.length_delta = merged.value("content_length_delta", int64_t{0});
  knobs.fail_first = merged.value("fail_first", int64_t{0});
  knobs.fail_status = merged.value("fail_status", 503);
  knobs.redirect = merged.value("redirect", json());
  knobs.stall_seconds = merged.value("stall_seconds", 0.0);
  knobs.stall_after = merged.value("stall_after_bytes", uint64_t{0});
  knobs.changes = merged.value("changes", std::string());
  return knobs;
}

// Accepts decimal digits only, and all of the text must be used up: "12" gives 12, while "", "+5",
// "12x" and a number beyond 64 bits give nothing.
std::optional<uint64_t> ParseNumber(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Bytes that the "changes" knob lays over the start of the file, never zero, so the content
// differs for every generation.
std::vector<unsigned char> ChangeMask(uint64_t generation) {
  std::vector<unsigned char> mask(16);
  uint64_t x = generation + 0x9e3779b97f4a7c15ULL;
  for (size_t i = 0; i < mask.size(); ++i) {
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    // The set lowest bit makes each mask byte nonzero, so the XOR in BodyWriter changes each byte
    // it touches.
    mask[i] = static_cast<unsigned char>((x >> 24) | 1);
  }
  return mask;
}

// Scheme and port are chosen separately: the port follows the target scheme unless the "port" knob
// names another, and that knob leaves the scheme alone. The query parameter at the end is what
// ServeFile looks for to avoid redirecting the same client again.
std::string RedirectLocation(const FileKnobs& knobs, ServiceState& state, const char* scheme,
                             const std::string& name) {
  std::string target_scheme = knobs.redirect.value("scheme", std::string(scheme));
  int port = target_scheme == "https" ? state.https_port() : state.http_port();
  if (knobs.redirect.contains("port")) {
    const json& wanted = knobs.redirect["port"];
    if (wanted.is_number()) port = wanted.get<int>();
    if (wanted == "https") port = state.https_port();
    if (wanted == "http") port = state.http_port();
  }
  std::string host = knobs.redirect.value("host", std::string("localhost"));
  return target_scheme + "://" + host + ":" + std::to_string(port) + "/files/" + name +
         "?redirected=1";
}

// Streams `length` bytes of the file from `first` under the knobs; `declared` is the announced
// Content-Length, which may differ from `length` by the content_length_delta knob.
class BodyWriter {
 public:
  // Keeps its own path, knobs and mask, since Write runs after the handler's locals are gone. The
  // state is only referenced.
  BodyWriter(std::string path, uint64_t first, uint64_t length, uint64_t declared, FileKnobs knobs,
             std::vector<unsigned char> mask, ServiceState& state)
      : path_(std::move(path)),
        first_(first),
        length_(length),
        declared_(declared),
        knobs_(std::move(knobs)),
        mask_(std::move(mask)),
        state_(state) {}

  // Returns true only if exactly the declared number of bytes went out. For a length of 1000, a
  // declared 990 sends 990 and succeeds; a declared 1010 sends 1000 and returns false.
  bool Write(httplib::DataSink& sink) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path_.c_str(), "rb"), &std::fclose);
    if (!file || fseeko(file.get(), static_cast<off_t>(first_), SEEK_SET) != 0) return false;
    // Never more than was announced: on a connection that stays open, the client would take extra
    // bytes for the start of the next response.
    uint64_t limit = std::min(length_, declared_);
    if (knobs_.reset_after) limit = std::min(limit, *knobs_.reset_after);
    size_t chunk = 64 * 1024;
    // A chunk is a twentieth of a second's worth, so the flow is even: 10000 bytes per second
    // gives chunks of 500. The minimum of 1 matters below 20 bytes per second, where a chunk of 0
    // would read nothing and end the body.
    if (knobs_.rate > 0) chunk = std::max<size_t>(1, std::min<double>(chunk, knobs_.rate / 20));
    std::vector<char> buffer(chunk);
    auto start = std::chrono::steady_clock::now();
    // Without a stall time the pause counts as already done, which also switches off the
    // shortening of reads below.
    bool stalled = knobs_.stall_seconds <= 0;
    uint64_t sent = 0;
    while (sent < limit) {
      if (!stalled && sent >= knobs_.stall_after) {
        stalled = true;
        if (!state_.SleepFor(knobs_.stall_seconds)) return false;
      }
      uint64_t want = std::min<uint64_t>(chunk, limit - sent);
      // Shortens the read so that the pause falls exactly on the configured byte. With stall_after
      // 100000 the reads are 65536 and 34464 bytes, then comes the sleep. The difference can't be
      // zero or negative, because the test above has already set `stalled` in that case.
      if (!stalled) want = std::min<uint64_t>(want, knobs_.stall_after - sent);
      size_t got = std::fread(buffer.data(), 1, want, file.get());
      // The file ended early or could not be read; going on would loop forever.
      if (got == 0) return false;
      for (size_t i = 0; i < got; ++i) {
        // The mask goes by position in the file, not in the response: a range that starts at byte
        // 10 is changed with mask bytes 10 to 15, the same ones a whole download gets there.
        uint64_t offset = first_ + sent + i;
        if (offset < mask_.size()) buffer[i] ^= static_cast<char>(mask_[offset]);
      }
      if (!sink.write(buffer.data(), got)) return false;
      sent += got;
      if (knobs_.rate > 0 && !Pace(start, sent)) return false;
    }
    // Fewer bytes than announced (a reset, a Content-Length too large): false makes the server
    // library close the connection instead of waiting for more.
    return sent == declared_;
  }

 private:
  // Measures from the start of the body rather than from the last chunk, so small delays don't add
  // up. At 10000 bytes per second, 5000 bytes are due after 0.5 s; if 0.3 s have passed, it sleeps
  // 0.2 s. Time spent in a stall counts as elapsed too. False means the sleep was cut short and
  // the body must end.
  bool Pace(std::chrono::steady_clock::time_point start, uint64_t sent) {
    double due = static_cast<double>(sent) / knobs_.rate;
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return due <= elapsed || state_.SleepFor(due - elapsed);
  }

  std::string path_;
  uint64_t first_, length_, declared_;
  FileKnobs knobs_;
  std::vector<unsigned char> mask_;
  ServiceState& state_;
};

// The status, range headers and body of a file that is served (the `count`-th request for it).
void SendFile(const httplib::Request& request, httplib::Response& response, ServiceState& state,
              const std::string& path, const FileKnobs& knobs, int64_t count) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  RangeDecision range;
  // With either knob the decision keeps its default, kWhole, and the answer is a 200.
  if (!knobs.no_ranges && !knobs.ignore_range) {
    range = DecideRange(request.get_header_value("Range"), size);
  }
  // The server library would cut ranges itself; this handler decides them.
  const_cast<httplib::Request&>(request).ranges.clear();
  response.set_header("Accept-Ranges", knobs.no_ranges ? "none" : "bytes");
  if (range.kind == RangeDecision::kUnsatisfiable) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  // DecideRange leaves first and length at 0 for a whole file, so they are filled in here.
  if (range.kind == RangeDecision::kWhole) {
    range.first = 0;
    range.length = size;
    response.status = 200;
  } else {
    response.status = 206;
    // The end position is inclusive: first 100 and length 50 of 1000 bytes give "bytes
    // 100-149/1000".
    response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                             std::to_string(range.first + range.length - 1) + "/" +
                                             std::to_string(size));
  }
  // The delta applies to the length of this response, not to the file size. The sum is signed so
  // that a length of 10 with a delta of -20 becomes 0 instead of a huge unsigned number.
  int64_t declared = static_cast<int64_t>(range.length) + knobs.length_delta;
  if (declared < 0) declared = 0;
  std::vector<unsigned char> mask;
  if (knobs.changes == "per_run") mask = ChangeMask(state.run_id());
  if (knobs.changes == "per_request") mask = ChangeMask(state.run_id() + count);
  if (declared == 0) {
    response.set_content("", "application/octet-stream");
    return;
  }
  // The callback shares ownership, which keeps the writer alive until the library drops the
  // response.
  auto writer = std::make_shared<BodyWriter>(path, range.first, range.length,
                                             static_cast<uint64_t>(declared), knobs, mask, state);
  response.set_content_provider(static_cast<size_t>(declared), "application/octet-stream",
                                [writer](size_t offset, size_t, httplib::DataSink& sink) {
                                  // Everything is written on the first call; a later call means the
                                  // body is complete.
                                  return offset == 0 ? writer->Write(sink) : true;
                                });
}

// The order of the checks matters. Refused and missing names are not counted, while failed and
// redirected requests are. The deliberate failures come before the redirect, so a file with both
// knobs fails first and redirects afterwards.
void ServeFile(const httplib::Request& request, httplib::Response& response, ServiceState& state,
               const char* scheme) {
  std::string name = request.matches[1];
  json config;
  std::string error;
  if (!state.LoadConfig(&config, &error)) {
    response.status = 500;
    response.set_content(error, "text/plain");
    return;
  }
  std::string path = state.FilesDir() + "/" + name;
  std::error_code ec;
  // The route's pattern also matches slashes and dots, so the name is checked before the file
  // system is asked about the path.
  if (!IsSafeFileName(name) || !std::filesystem::is_regular_file(path, ec)) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  FileKnobs knobs = ReadKnobs(config, name);
  int64_t count = state.CountRequest("file:" + name);
  // With fail_first 2, counts 1 and 2 get fail_status and count 3 goes on.
  if (count <= knobs.fail_first) {
    response.status = knobs.fail_status;
    response.set_content("failing on purpose", "text/plain");
    return;
  }
  if (knobs.redirect.is_object() && !request.has_param("redirected")) {
    response.status = knobs.redirect.value("status", 302);
    response.set_header("Location", RedirectLocation(knobs, state, scheme, name));
    return;
  }
  SendFile(request, response, state, path, knobs, count);
}

}  // namespace

// For a file of 1000 bytes, "bytes=200-" gives first 200 and length 800, "bytes=900-5000" gives
// 900 and 100, "bytes=-300" gives 700 and 300, "bytes=1000-" is unsatisfiable and "bytes=5-2"
// gives the whole file.
RangeDecision DecideRange(std::string_view header, uint64_t size) {
  RangeDecision whole;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return whole;
  std::string_view range = header.substr(kPrefix.size());
  size_t dash = range.find('-');
  if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) return whole;
  std::string_view from = range.substr(0, dash), to = range.substr(dash + 1);
  RangeDecision part;
  part.kind = RangeDecision::kPart;
  if (from.empty()) {  // the last n bytes
    auto count = ParseNumber(to);
    if (!count) return whole;
    if (*count == 0 || size == 0) return {RangeDecision::kUnsatisfiable, 0, 0};
    // A suffix longer than the file is cut to the file, which is still sent as a part.
    part.length = std::min(*count, size);
    part.first = size - part.length;
    return part;
  }
  auto first = ParseNumber(from);
  auto last = to.empty() ? std::optional<uint64_t>(UINT64_MAX) : ParseNumber(to);
  if (!first || !last || *last < *first) return whole;
  // Also catches the empty file, so size - 1 below can't wrap around. An open end, held as
  // UINT64_MAX, is cut to the last byte there.
  if (*first >= size) return {RangeDecision::kUnsatisfiable, 0, 0};
  part.first = *first;
  part.length = std::min(*last, size - 1) - *first + 1;
  return part;
}

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  // The bound includes name.size() so that a trailing slash is seen as an empty part: for "a/" the
  // second round starts at 2 and refuses the name. "a/b" passes after two parts.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The handler keeps a reference to the state and the bare `scheme` pointer, so both must stay
// valid as long as the server runs. Requests are recorded before they are served, so those that
// fail are in the log too.
void AddFileRoutes(httplib::Server& server, ServiceState& state, const char* scheme) {
  // The server library answers HEAD through the GET handler and leaves the body out.
  server.Get("/files/(.+)",
             [&state, scheme](const httplib::Request& request, httplib::Response& response) {
               state.log().Record(request, scheme);
               try {
                 ServeFile(request, response, state, scheme);
               } catch (const nlohmann::json::exception& e) {  // a knob of the wrong type
                 // Starts afresh, dropping any header or status set before the exception.
                 response = httplib::Response();
                 response.status = 500;
                 response.set_content(std::string("services.json: ") + e.what(), "text/plain");
               }
             });
}

}  // namespace services
