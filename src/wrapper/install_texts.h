// The texts and numbers the install windows show for the job's statuses and the store's app
// states: pure functions, so that every row of their tables is tested without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wrapper {

// The component-name table by component type; a status without a type names type 1.
std::string ComponentName(std::optional<int32_t> component_type);
// "{:.2f}% 正在下载{}，请稍后..."
std::string DownloadingText(double percent, std::string_view name);
// "正在安装{}，请稍后..."
std::string InstallingText(std::string_view name);
// The bar takes whole numbers (the fraction cut off); a value outside 0..100 leaves it alone.
std::optional<int> ProgressBarValue(double percent);
// The percent of an app the store downloads: the fraction `progress` (text) of what the product's
// own download (`weight`) left, on top of it. The text is read with '.' as the decimal point in
// every locale; one that does not start with a number counts as 0.
double AppDownloadPercent(std::string_view progress, double weight);
// The main window's failure text for the configuration's error code.
std::string FailureText(int32_t error_code);

}  // namespace wrapper
