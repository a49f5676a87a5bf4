/*
 * Supplies the feedback group and opens the pages where a user asks for help. The group starts
 * from the settings, and FetchXWGroupCfg replaces its fields with what the service answers.
 * JoinFeedbackGroup and OpenFeedbackForum open a link through the shell and, on request, start a
 * diagnosis package and put its remote path on the clipboard; the path is known at once, while
 * packing and upload go on in the background. BuildSupportUrl puts the device, the versions and
 * the error or path text into the forum link.
 */
#include "feedback/feedback.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <vector>

#include "feedback/diagnosis.h"
#include "feedback/feedback_facts.h"
#include "global_config/global_config.h"
#include "http/curl_http.h"
#include "log/logger.h"
#include "platform/clipboard.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "requests/client_update_fetcher.h"
#include "settings/settings.h"
#include "state/product_paths.h"
#include "state/utilities.h"
#include "store_launch/launch_market.h"

namespace utils {

// A failed clipboard step: thrown and caught inside the clipboard copy only.
class ClipboardException : public std::runtime_error {
 public:
  ClipboardException(const std::string& message, uint32_t error)
      : std::runtime_error(message), error_(error) {}
  uint32_t error() const { return error_; }

 private:
  uint32_t error_;
};

}  // namespace utils

namespace tool {
namespace {

using json = nlohmann::json;

std::string FeedbackConfigBody(int32_t error_code) {
  // nlohmann/json reads a brace list of string-led pairs as an object, so the arrays are spelled
  // out with json::array. The error code travels as text, for example "-5", and a new GUID marks
  // each request.
  json body = {
      {"condition",
       {{"bid", "devavidudov"},
        {"listS",
         {{"scene", {{"repStr", json::array({"installer"})}}},
          {"error_code", {{"repStr", json::array({std::to_string(error_code)})}}}}}}},
      {"reqHead", {{"cmd", "RecallBbsFeedbackCfg"}, {"requestId", state::NewGuidString()}}}};
  return body.dump();
}

// The adapters' names once each, in byte order, joined with ";".
std::string AdapterNamesText() {
  std::vector<std::string> names = facts::DisplayAdapterNames();
  std::set<std::string> sorted(names.begin(), names.end());
  std::string text;
  for (const std::string& name : sorted) text += (text.empty() ? "" : ";") + name;
  return text;
}

std::string WindowsVersionText() {
  platform::NtVersion version = platform::NtVersionNumbers();
  // The mask keeps the low 16 bits, so bits above them stay out of the text: 0xF0004A65 prints as
  // 19045.
  return fmt::format("{}.{}.{}", version.major, version.minor, version.build & 0xFFFF);
}

// Keeps a place filled in the "|"-separated customInfo, so that an empty field stays visible as
// one.
std::string OrNull(std::string_view text) { return text.empty() ? "null" : std::string(text); }

}  // namespace

FeedbackGroupInfo DefaultFeedbackGroupInfo() {
  Settings settings = CurrentSettings();
  return {settings.feedback_group_number, settings.feedback_group_link};
}

FeedbackGroupInfo FetchXWGroupCfg() {
  return FetchXWGroupCfg(param::GlobalConfig::Instance().error_code);
}

FeedbackGroupInfo FetchXWGroupCfg(int32_t error_code) {
  // The defaults are in place before the request, so the failure paths below can return info as it
  // stands.
  FeedbackGroupInfo info = DefaultFeedbackGroupInfo();
  std::string url =
      ServiceBase(CurrentSettings().feedback, ApiDebugMode()) + "/pccrvopen/pccrv_recall";
  std::string body = FeedbackConfigBody(error_code);
  HttpResponse response;
  {
    // libcurl does not copy a header list, so the list must outlive the transfer; the block ends
    // its life right after.
    CurlHeaders headers;
    headers.Append("Content-Type: application/json");
    headers.Append(fmt::format("Content-Length: {}", body.size()));
    headers.Append("Vad-Access-Businessid: crvpcclient");
    response = CurlPostWithHeaders(url, body, headers.get());
  }
  if (response.Failed() || response.body.empty()) {
    ZLOG("curl request fail, error_code: {}, http_code: {}", response.error_code,
         response.http_code);
    return info;
  }
  try {
    json answer = json::parse(response.body);
    // at() throws on a missing key or index, and a wrong type throws as well, both as a
    // json::exception. The content is itself JSON inside a string, hence the second parse, whose
    // first element is the group.
    std::string content =
        answer.at("queue").at(0).at("items").at(0).at("fieldS").at("content").get<std::string>();
    json group = json::parse(content).at(0);
    // The fields are set one by one: with "xw_number" 123 and no "xw_group_link", info ends up
    // with "123" and the default link.
    info.group_number = std::to_string(group.at("xw_number").get<uint64_t>());
    info.join_link = group.at("xw_group_link").get<std::string>();
  } catch (const json::exception& e) {
    ZLOG("json parse fail, message: {}", e.what());
  }
  return info;
}

std::string ErrorCodeText() {
  const param::GlobalConfig& config = param::GlobalConfig::Instance();
  return fmt::format("code-{}-d0-{}-d1-{}-d2-{}-d3-{}", config.error_code, config.detail_code_0,
                     config.detail_code_1, config.detail_code_2, config.detail_code_3);
}

void CopyDiagnosisToClipboard(const std::string& remote_path, const std::string& error_code_text) {
  // The text is built before the clipboard is opened, since other programs cannot open it
  // meanwhile.
  std::string text = fmt::format(
      "Diagnosis Path: {}\nChannel Id: {}\n{}", remote_path,
      static_cast<uint32_t>(state::ProductPaths::Get().StoredChannelId()), error_code_text);
  try {
    uint32_t error = 0;
    std::optional<platform::Clipboard> clipboard = platform::Clipboard::Open(&error);
    if (!clipboard) throw utils::ClipboardException("OpenClipboard fail", error);
    // Win32 gives the clipboard to the window that empties it, and emptying also drops the old
    // content's other formats, which a paste might otherwise pick.
    clipboard->Empty();
    if (!clipboard->SetText(text)) throw utils::ClipboardException("SetClipboardData fail", 0);
  } catch (const utils::ClipboardException&) {
    // Silent by design: the action still opens its page.
  }
}

void JoinFeedbackGroup(const std::string& join_link, bool copy_diagnosis) {
  platform::ShellOpen(join_link);
  if (copy_diagnosis) CopyDiagnosisToClipboard(feedback::StartDiagnosis(), ErrorCodeText());
}

void OpenFeedbackForum(bool copy_diagnosis) {
  std::string info;
  if (copy_diagnosis) {
    info = feedback::StartDiagnosis();
    CopyDiagnosisToClipboard(info, ErrorCodeText());
  } else {
    info = ErrorCodeText();
  }
  // An unset version becomes empty, which makes BuildSupportUrl put one together from the
  // component versions. The empty extra text ends up as "null".
  std::string version = param::GlobalConfig::Instance().version.value_or("");
  platform::ShellOpen(BuildSupportUrl(facts::DeviceId(), "zenvora-install", info, "", version));
}

std::string BuildSupportUrl(std::string_view device_id, std::string_view source,
                            std::string_view info, std::string_view extra,
                            std::string_view version) {
  Settings settings = CurrentSettings();
  // The constant false means the debug mode is not consulted here, unlike in FetchXWGroupCfg.
  std::string forum = ServiceBase(settings.forum, false);
  // An identifier shorter than four characters gives all it has.
  std::string_view last_four =
      device_id.substr(device_id.size() - std::min<size_t>(4, device_id.size()));
  std::string client_version(version);
  if (client_version.empty()) {
    const state::ProductPaths& paths = state::ProductPaths::Get();
    client_version = fmt::format("{}|{}|{}", paths.ComponentVersion(state::kComponentOther),
                                 paths.ComponentVersion(state::kComponentZenvora), "Lumacor");
  }
  // The order here is the order in the URL. With source "zenvora-install", info "code-7" and no
  // extra text, customInfo is "zenvora-install|code-7|null|null|null|0". A device id ending in
  // 1234 puts these four characters after the nickname's fixed part.
  const std::pair<const char*, std::string> values[] = {
      {"nickname", fmt::format("{}{}", "隐士", last_four)},
      {"avatar", "\"" + forum + "/static/desktop/img/products/def-product-logo.png\""},
      {"openid", std::string(device_id)},
      {"clientInfo", fmt::format("{}|{}|{}", facts::ProcessorBrandText(), AdapterNamesText(),
                                 facts::PhysicalMemoryGiB())},
      {"clientVersion", client_version},
      {"osVersion", "windows|" + WindowsVersionText()},
      {"customInfo",
       fmt::format("{}|{}|{}|null|null|0", OrNull(source), OrNull(info), OrNull(extra))},
  };
  // Every value is encoded: a device id, error text or path with "&", "#" or a blank would
  // otherwise end its value early or start another parameter.
  std::string url = fmt::format("{}/product/{}", forum, settings.forum_product_id);
  // '?' opens the query and gives way to '&' after the first pair. The keys are plain ASCII
  // literals, so they go in unencoded.
  char separator = '?';
  for (const auto& [key, value] : values) {
    url += separator;
    url += key;
    url += '=';
    url += launch_market::PercentEncode(value);
    separator = '&';
  }
  return url;
}

}  // namespace tool
