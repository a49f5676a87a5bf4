#include "log/log_format.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

namespace logging {
namespace {

constexpr std::string_view kRule =
    "=================================================================";
static_assert(kRule.size() == 65);

}  // namespace

std::string TimeStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Floor, not truncation, so an instant before 1970 still gets milliseconds in 0..999.
  auto seconds = floor<std::chrono::seconds>(when);
  auto millis = duration_cast<milliseconds>(when - seconds).count();
  std::time_t t = system_clock::to_time_t(seconds);
  try {
    return fmt::format("[{:%m-%d %H:%M:%S}.{:03}] ", fmt::localtime(t), millis);
  } catch (const fmt::format_error&) {
    // Only a time outside the C library's calendar gets here; the line is still worth writing.
    return fmt::format("[00-00 00:00:00.{:03}] ", millis);
  }
}

std::string TimeStampNow() { return TimeStamp(std::chrono::system_clock::now()); }

std::string FormatLogLine(std::string_view stamp, uint32_t thread_id, uint32_t process_id,
                          std::string_view function, std::string_view message) {
  return fmt::format("{}[{}.{}][{}]: {}", stamp, thread_id, process_id, function, message);
}

std::string LogHeader(std::string_view stamp) {
  return fmt::format("\n\n{}\n{} log start", kRule, stamp);
}

std::string LogFooter(std::string_view stamp) {
  return fmt::format("{} log end\n{}", stamp, kRule);
}

}  // namespace logging
