// Handing over to the store at the end of an install: the pseudo-protocol URLs built from the
// install configuration, the store's command line, and the start (or, with a store already
// running, an IPC packet carrying a ready-made URL).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace launch_market {

// Letters, digits and "-._~" stay; every other byte becomes "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view text);

// Members of the raw install configuration (its install_source text), as compact JSON; empty
// when absent or not parseable.
std::string GetExtraInfo();
std::string GetReportInfo();
// "apk_channel" of the extra info object; empty when absent or not a string.
std::string GetApkChannel();

std::string WindowActiveUrl(uint64_t channel_id, std::string_view report_info, bool silent);
std::string InstallAndNoticeUrl(uint64_t channel_id, std::string_view app_id, int32_t app_type,
                                std::string_view apk_channel);
std::string AppAutoAdaptiveUrl(uint64_t channel_id, std::string_view app_id, int32_t app_type,
                               std::string_view extra_info, std::string_view report_info,
                               bool silent, bool app_pullup);

void LaunchWindowActive(uint64_t channel_id, std::string_view report_info, bool silent);
void LaunchInstallAndNotice(uint64_t channel_id, std::string_view app_id, int32_t app_type,
                            std::string_view apk_channel);
void LaunchAppAutoAdaptive(uint64_t channel_id, std::string_view app_id, int32_t app_type,
                           std::string_view extra_info, std::string_view report_info, bool silent,
                           bool app_pullup);

// The plain launch; nothing but a log line when pullup_type is 0.
void DirectlyLaunchMarket();
// The launch for an app install.
void LaunchApp();
// Passes `url` to a running store over IPC, else starts the store with it.
void LaunchWithPseudoProtocol(const std::string& url);

// Starts "ZenvoraStore.exe" of the store component's folder with the options, without waiting.
void StartStore(const std::map<std::string, std::string>& options);

}  // namespace launch_market
