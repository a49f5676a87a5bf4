/*
 * Formats a download's progress as one line of text, with a bar and percentage when the total size
 * is positive and plain amounts otherwise.
 */
#include "progress_bar.h"

#include <fmt/format.h>

namespace kavro_get {

std::string ProgressLine(int64_t total, int64_t downloaded, int64_t bytes_per_second) {
  constexpr double kMiB = 1024.0 * 1024.0;
  std::string speed = fmt::format("{:7.1f} MiB/s", static_cast<double>(bytes_per_second) / kMiB);
  if (total <= 0) {
    return fmt::format("{:10.1f} MiB  {}", static_cast<double>(downloaded) / kMiB, speed);
  }
  constexpr int kWidth = 30;
  // Capped at 1 so that extra bytes cannot make the padding count negative; 12 of 48 MiB gives
  // 0.25 and so 7 marks.
  double fraction = std::min(1.0, static_cast<double>(downloaded) / static_cast<double>(total));
  int filled = static_cast<int>(fraction * kWidth);
  return fmt::format("[{}{}] {:5.1f}%  {:.1f} / {:.1f} MiB {}", std::string(filled, '#'),
                     std::string(kWidth - filled, ' '), fraction * 100.0,
                     static_cast<double>(downloaded) / kMiB, static_cast<double>(total) / kMiB,
                     speed);
}

}  // namespace kavro_get
