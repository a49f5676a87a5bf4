/*
 * Computes display texts and percents from the arguments alone. Unusable input gets a fallback
 * rather than an error.
 */
#include "wrapper/install_texts.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <string>

#include "global_config/install_error.h"

namespace wrapper {

std::string ComponentName(std::optional<int32_t> component_type) {
  static constexpr std::array<const char*, 7> kNames = {
      "Other",      "Corvane组件", "虚拟化组件", "Android子系统", "Pellin小程序组件",
      "云游戏组件", "XW小程序组件"};
  int32_t index = component_type.value_or(1);
  // A type outside the table, such as -1 or 7, is shown as "Other".
  if (index < 0 || index >= static_cast<int32_t>(kNames.size())) index = 0;
  return kNames[index];
}

std::string DownloadingText(double percent, std::string_view name) {
  return fmt::format("{:.2f}% 正在下载{}，请稍后...", percent, name);
}

std::string InstallingText(std::string_view name) {
  return fmt::format("正在安装{}，请稍后...", name);
}

std::optional<int> ProgressBarValue(double percent) {
  // Written as a negation so that NaN, which fails both comparisons, is refused too. 99.99 gives
  // 99.
  if (!(percent >= 0.0 && percent <= 100.0)) return std::nullopt;
  return static_cast<int>(percent);
}

double AppDownloadPercent(std::string_view progress, double weight) {
  // The store writes '.'; the C library's readers follow the locale the toolkit set (a comma in
  // many) and would stop there.
  double q = 0.0;
  if (std::from_chars(progress.data(), progress.data() + progress.size(), q).ec != std::errc())
    q = 0.0;
  // With weight 0.3 and progress "0.5": 0.5 * 0.7 * 100 + 30 = 65. Unreadable text leaves the bar
  // at the weight's share, here 30.
  return q * (1.0 - weight) * 100.0 + weight * 100.0;
}

std::string FailureText(int32_t error_code) {
  if (error_code == param::kErrorNoListAnswer || error_code == param::kErrorDownloadFailed ||
      error_code == param::kErrorBadComponentList)
    return "网络下载失败，请检查网络后重新安装";
  return "安装失败，请重试";
}

}  // namespace wrapper
