#include "store_launch/launch_market.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "global_config/global_config.h"
#include "ipc/ipc_context.h"
#include "log/logger.h"
#include "platform/process.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/utilities.h"

namespace launch_market {
namespace {

using nlohmann::json;

constexpr const char* kStoreExe = "ZenvoraStore.exe";

param::GlobalConfig& Config() { return param::GlobalConfig::Instance(); }

// The member of the raw install configuration as compact JSON; a parse failure is logged under the
// caller's name.
std::string RawMember(const char* member, const char* caller) {
  const std::string& raw = Config().install_source;
  if (raw.empty()) return "";
  try {
    json j = json::parse(raw);
    if (!j.is_object() || !j.contains(member)) return "";
    // Invalid UTF-8 is replaced here, where the default error handler would throw. The result is
    // JSON text, not a plain value: a string member keeps its quotes, and an object comes back on
    // a single line.
    return j[member].dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception& e) {
    logging::Logger::Instance().LogLine("json parse fail, message: {}", caller,
                                        platform::CurrentThreadId(), e.what());
    return "";
  }
}

const char* Flag(bool on) { return on ? "1" : "0"; }

}  // namespace

std::string PercentEncode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so c >> 4 is a valid index into kHex.
  // Text is encoded byte by byte: "{" (0x7B) becomes "%7B", and a two-byte UTF-8 character becomes
  // two escapes.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string GetExtraInfo() { return RawMember("extra_info", "GetExtraInfo"); }

std::string GetReportInfo() { return RawMember("report_info", "GetReportInfo"); }

std::string GetApkChannel() {
  std::string extra = GetExtraInfo();
  if (extra.empty()) return "";
  try {
    json j = json::parse(extra);
    if (!j.is_object() || !j.contains("apk_channel")) return "";
    // get throws a type error when the member is not a string, which ends in the catch below just
    // like a parse failure.
    return j["apk_channel"].get<std::string>();
  } catch (const json::exception& e) {
    ZLOG("json parse fail, message: {}", e.what());
    return "";
  }
}

std::string WindowActiveUrl(uint64_t channel_id, std::string_view report_info, bool silent) {
  return fmt::format(
      "zenvora://client/windowActive?crv_downloader_channel_id={}&report_info={}&silent={}",
      channel_id, report_info, Flag(silent));
}

std::string InstallAndNoticeUrl(uint64_t channel_id, std::string_view app_id, int32_t app_type,
                                std::string_view apk_channel) {
  // The silent parameter is fixed to 1 here, while the other two URLs take it from the caller.
  return fmt::format(
      "zenvora://app/"
      "installAndNoticeDownloader?crv_downloader_channel_id={}&pkgname={}&game_type={}"
      "&apk_channel={}&silent=1",
      channel_id, app_id, app_type, apk_channel);
}

std::string AppAutoAdaptiveUrl(uint64_t channel_id, std::string_view app_id, int32_t app_type,
                               std::string_view extra_info, std::string_view report_info,
                               bool silent, bool app_pullup) {
  return fmt::format(
      "zenvora://app/callAppAutoAdaptiveEnv?crv_downloader_channel_id={}&pkgname={}&game_type={}"
      "&extra_info={}&report_info={}&silent={}&app_pullup_type={}",
      channel_id, app_id, app_type, extra_info, report_info, Flag(silent), Flag(app_pullup));
}

void StartStore(const std::map<std::string, std::string>& options) {
  std::string store = platform::JoinPath(
      state::ProductPaths::Get().ComponentFolder(state::kComponentZenvora), kStoreExe);
  platform::RunProcess(store, state::BuildCommandLine(options), false, "", 1);
}

namespace {
void StartWithUrl(const std::string& url) {
  // The silent option is passed for every URL, so a silent=0 inside the URL does not take it off
  // the command line.
  StartStore({{"from", "1002"}, {"silent", ""}, {"pseudo-protocol", url}});
}
}  // namespace

void LaunchWindowActive(uint64_t channel_id, std::string_view report_info, bool silent) {
  StartWithUrl(WindowActiveUrl(channel_id, report_info, silent));
}

void LaunchInstallAndNotice(uint64_t channel_id, std::string_view app_id, int32_t app_type,
                            std::string_view apk_channel) {
  StartWithUrl(InstallAndNoticeUrl(channel_id, app_id, app_type, apk_channel));
}

void LaunchAppAutoAdaptive(uint64_t channel_id, std::string_view app_id, int32_t app_type,
                           std::string_view extra_info, std::string_view report_info, bool silent,
                           bool app_pullup) {
  StartWithUrl(AppAutoAdaptiveUrl(channel_id, app_id, app_type, extra_info, report_info, silent,
                                  app_pullup));
}

void DirectlyLaunchMarket() {
  const param::GlobalConfig& c = Config();
  int32_t pullup = c.pullup_type.value_or(0);
  // An unset pullup_type counts as 0 and so cancels the launch as well.
  if (pullup == 0) {
    ZLOG("NotifyMarketLaunch canceled.PullupType::kNone");
    return;
  }
  // A value of 2 gives silent=1 in the URL; other nonzero values give silent=0.
  LaunchWindowActive(c.channel_id.value_or(0), PercentEncode(GetReportInfo()), pullup == 2);
}

void LaunchApp() {
  const param::GlobalConfig& c = Config();
  int32_t pullup = c.pullup_type.value_or(0);
  // A pullup_type of 0 does not cancel anything here, unlike in DirectlyLaunchMarket. Either
  // setting alone is enough to make the launch silent.
  bool silent = pullup == 2 || c.install_priority.value_or(0) == 1;
  LaunchAppAutoAdaptive(c.channel_id.value_or(0), c.app_id.value_or(""), c.app_type.value_or(0),
                        PercentEncode(GetExtraInfo()), PercentEncode(GetReportInfo()), silent,
                        c.app_pullup_type.value_or(0) == 2);
}

void LaunchWithPseudoProtocol(const std::string& url) {
  // A running store gets the URL in a packet and no second process is started; the silent choice
  // below applies only to a fresh start.
  if (!platform::FindProcessesByName(kStoreExe).empty()) {
    ipc::IpcContext& ipc = ipc::IpcContext::Get();
    auto packet =
        ipc.NewPacket(ipc::kAppStore, ipc::kMsgLaunchMarket, json{{"content", url}}, true);
    ipc.Send(*packet, ipc::Namespace::kGlobal);
    return;
  }
  std::map<std::string, std::string> options = {{"pseudo-protocol", url}};
  // Only pullup_type 1 starts the store without the silent option; an unset value counts as 0 and
  // is silent.
  if (Config().pullup_type.value_or(0) != 1) options["silent"] = "";
  StartStore(options);
}

}  // namespace launch_market
