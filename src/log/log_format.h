// The text of one log line and of its time stamp. Kept apart from the writer so the exact layout
// can be checked without a clock or a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace logging {

// "[MM-DD hh:mm:ss.mmm] " in local time; the blank at the end belongs to the stamp.
std::string TimeStamp(std::chrono::system_clock::time_point when);
std::string TimeStampNow();

// "{stamp}[{thread}.{process}][{function}]: {message}"
std::string FormatLogLine(std::string_view stamp, uint32_t thread_id, uint32_t process_id,
                          std::string_view function, std::string_view message);

// The texts written when the log opens and closes.
std::string LogHeader(std::string_view stamp);
std::string LogFooter(std::string_view stamp);

}  // namespace logging
