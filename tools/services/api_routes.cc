/*
 * Answers POST requests with JSON built from a configuration that is loaded again for each
 * request. A handler logs the request, loads the configuration and lets the knobs of its path
 * decide the answer; only when they do not does the path's builder run. A builder returns the JSON
 * and changes the status through a pointer when it refuses a request. The handlers hold the
 * ServiceState by reference, so it must outlive the server's use of them.
 */
#include "api_routes.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "request_log.h"

namespace services {
namespace {

using nlohmann::json;
using AnswerBuilder = std::function<json(const json& config, const httplib::Request& request,
                                         ServiceState& state, int* status)>;

json Success(json data) { return {{"code", 0}, {"msg", "SUCCESS"}, {"data", std::move(data)}}; }

// Configured fields win; the defaults fill in only what the configuration leaves out.
json ClientUpdateAnswer(const json& config, const httplib::Request&, ServiceState&, int*) {
  json data = config.value("client_update", json::object());
  if (!data.contains("version")) data["version"] = "1.0.0.0";
  if (!data.contains("components")) data["components"] = json::array();
  return Success(data);
}

json PolicyAnswer(const json& config, const httplib::Request&, ServiceState&, int*) {
  json data = {{"need_update", 0}, {"policy_id", 0}, {"supply_id", 0}, {"download_url", ""}};
  // Merged over the defaults key by key: a configured {"need_update": 1} changes that field and
  // keeps the other three.
  data.update(config.value("downloader_policy", json::object()));
  json answer = Success(data);
  answer["msg"] = config.value("downloader_policy_msg", std::string("SUCCESS"));
  return answer;
}

// Answers the requested package only, as an object keyed by its name; an unknown package gives
// an empty "apps" object.
json AppDetailAnswer(const json& config, const httplib::Request& request, ServiceState&,
                     int* status) {
  // Parsing without exceptions turns a malformed body into a discarded value, so the client gets a
  // 400. An exception would reach the handler's catch and be reported as a 500 about
  // services.json.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("pkg_name") ||
      !body["pkg_name"].is_string()) {
    *status = 400;
    return {{"code", -1}, {"msg", "pkg_name missing"}};
  }
  std::string package = body["pkg_name"].get<std::string>();
  json apps = json::object();
  json details = config.value("app_details", json::object());
  if (details.contains(package)) apps[package] = details[package];
  return Success({{"apps", apps}});
}

// The group sits as JSON text inside the answer, as the feedback configuration service sends it.
json FeedbackAnswer(const json& config, const httplib::Request&, ServiceState&, int*) {
  // Without a configured group the queue stays an empty list. With one,
  // queue[0].items[0].fieldS.content is a string that holds a one-element JSON list.
  json queue = json::array();
  if (config.contains("feedback_group")) {
    json content = json::array({config["feedback_group"]});
    queue.push_back({{"items", json::array({{{"fieldS", {{"content", content.dump()}}}}})}});
  }
  return {{"code", 0}, {"msg", "SUCCESS"}, {"queue", queue}};
}

json UploadAnswer(const json&, const httplib::Request& request, ServiceState& state, int* status) {
  std::string remote_path = request.get_param_value("remote_path");
  if (remote_path.empty() || !request.has_file("file")) {
    *status = 400;
    return {{"code", -1}, {"msg", "remote_path or file missing"}};
  }
  std::error_code ec;
  // The error code is not checked here because a missing folder makes fopen fail below, which ends
  // in the 500 answer.
  std::filesystem::create_directories(state.state_dir() + "/uploads", ec);
  std::string path = state.state_dir() + "/uploads/" + UploadFileName(remote_path);
  std::string content = request.get_file_value("file").content;
  FILE* file = std::fopen(path.c_str(), "wb");
  bool ok =
      file != nullptr && std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result counts because buffered bytes may fail to reach the disk only at this point.
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    *status = 500;
    return {{"code", -1}, {"msg", "cannot store the upload"}};
  }
  return {{"code", 0}, {"msg", "SUCCESS"}, {"data", {{"remote_path", remote_path}}}};
}

// The body `repeat` times over, streamed, so that huge answers (a body of hundreds of megabytes,
// JSON nested a million levels deep) cost the server no memory.
void SetRepeatedBody(httplib::Response& response, std::string body, uint64_t repeat,
                     const std::string& content_type) {
  // A repeat of 0 counts as 1, and an empty body must stop here because the code below divides by
  // its size.
  if (repeat <= 1 || body.empty()) {
    response.set_content(body, content_type);
    return;
  }
  auto piece = std::make_shared<std::string>(std::move(body));
  // Whole copies per write keep the pieces aligned with the offsets the library asks for.
  size_t copies_per_write = std::max<size_t>(1, (64 * 1024) / piece->size());
  // A 10-byte body gives 6553 copies, a block of 65530 bytes. A body above 64 KiB gives a block of
  // one copy.
  auto block = std::make_shared<std::string>();
  for (size_t i = 0; i < copies_per_write; ++i) *block += *piece;
  response.set_content_provider(piece->size() * repeat, content_type,
                                [block](size_t offset, size_t length, httplib::DataSink& sink) {
                                  // The block holds whole copies, so the offset modulo its size
                                  // finds the right byte: offset 65535 in a 65530-byte block
                                  // starts at 5. A write stops at the block's end, and the library
                                  // asks again for the rest. The captured shared_ptr keeps the
                                  // block alive after the handler has returned.
                                  size_t start = offset % block->size();
                                  size_t take = std::min(length, block->size() - start);
                                  return sink.write(block->data() + start, take);
                                });
}

// Applies the error knobs of one path; returns true when they decided the whole answer.
bool ApplyKnobs(const json& knobs, ServiceState& state, const std::string& path,
                httplib::Response& response) {
  // Counted before the delay and before any knob answers, so every request that gets here moves
  // fail_first along. The key has no scheme, so listeners that share a state share the count.
  int64_t count = state.CountRequest("api:" + path);
  if (knobs.contains("delay_seconds") && !state.SleepFor(knobs["delay_seconds"].get<double>())) {
    response.status = 503;
    return true;
  }
  // A status without fail_first applies to every request; with fail_first 2 it applies while the
  // count is at most 2.
  bool failing = knobs.contains("status") &&
                 (!knobs.contains("fail_first") || count <= knobs["fail_first"].get<int64_t>());
  std::string content_type = knobs.value("content_type", std::string("application/json"));
  if (failing) response.status = knobs["status"].get<int>();
  // The order of these checks sets which knob wins: empty_body, bad_json, a given body, the plain
  // error page, then answer. The status is already set, so an empty or broken body can go out with
  // an error status.
  if (knobs.value("empty_body", false)) {
    response.set_content("", content_type);
    return true;
  }
  if (knobs.value("bad_json", false)) {
    // The text breaks off inside an object, so a JSON parser must reject it.
    response.set_content("{\"code\": 0, \"data\": {\"version\": ", content_type);
    return true;
  }
  if (knobs.contains("body_base64") || knobs.contains("body")) {
    std::string body;
    // body_base64 wins when both are given; it can carry bytes that a JSON string cannot hold.
    if (!knobs.contains("body_base64")) {
      body = knobs["body"].get<std::string>();
    } else if (!DecodeBase64(knobs["body_base64"].get<std::string>(), &body)) {
      response.status = 500;
      body = "services.json: body_base64 is not base64";
    }
    SetRepeatedBody(response, std::move(body), knobs.value("body_repeat", uint64_t{1}),
                    content_type);
    return true;
  }
  // Placed before "answer" so that a failing request gets the error page and "answer" serves the
  // requests after fail_first.
  if (failing) {
    response.set_content(
        "<html><body><h1>" + std::to_string(response.status) + "</h1></body></html>", "text/html");
    return true;
  }
  if (knobs.contains("answer")) {
    response.set_content(knobs["answer"].dump(), content_type);
    return true;
  }
  return false;
}

void AddRoute(httplib::Server& server, ServiceState& state, const char* scheme, const char* path,
              AnswerBuilder build) {
  // scheme and path are captured as pointers, so their text must live as long as the route; the
  // builder is copied.
  server.Post(path, [&state, scheme, path, build](const httplib::Request& request,
                                                  httplib::Response& response) {
    // Recorded before the configuration is loaded, so a request shows in the log even when
    // services.json cannot be used.
    state.log().Record(request, scheme);
    json config;
    std::string error;
    if (!state.LoadConfig(&config, &error)) {
      response.status = 500;
      response.set_content(error, "text/plain");
      return;
    }
    json knobs = config.value("endpoints", json::object()).value(path, json::object());
    // A knob of the wrong type, such as a status written as "404", throws on get<int>() and
    // becomes a 500 that names services.json.
    try {
      if (ApplyKnobs(knobs, state, path, response)) return;
      int status = 200;
      json answer = build(config, request, state, &status);
      response.status = status;
      // Invalid UTF-8, for example in an echoed remote_path, is replaced; the default handler
      // would throw.
      response.set_content(answer.dump(-1, ' ', false, json::error_handler_t::replace),
                           knobs.value("content_type", std::string("application/json")));
    } catch (const json::exception& e) {
      response.status = 500;
      response.set_content(std::string("services.json: ") + e.what(), "text/plain");
    }
  });
}

}  // namespace

std::string UploadFileName(const std::string& remote_path) {
  std::string name = remote_path;
  // The loop needs references, since it compares addresses to find the first character. A leading
  // dot is replaced as well: "../x.log" becomes "_._x.log".
  for (char& c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || (c == '.' && &c != &name[0]);
    if (!keep) c = '_';
  }
  return name;
}

void AddApiRoutes(httplib::Server& server, ServiceState& state, const char* scheme) {
  AddRoute(server, state, scheme, kClientUpdatePath, ClientUpdateAnswer);
  AddRoute(server, state, scheme, kDownloaderPolicyPath, PolicyAnswer);
  AddRoute(server, state, scheme, kAppDetailPath, AppDetailAnswer);
  AddRoute(server, state, scheme, kFeedbackConfigPath, FeedbackAnswer);
  AddRoute(server, state, scheme, kLogUploadPath, UploadAnswer);
}

}  // namespace services
