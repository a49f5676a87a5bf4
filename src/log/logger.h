// The installer log: one process-wide writer that appends whole lines to
// "<product temporary folder>\<log name>.log". Callers format and queue; a writer thread owns the
// file, so a caller never waits for the disk. There are no levels: every line is written.
//
// Own code logs through ZLOG("text {}", value); the line carries the caller's function name.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "log/log_format.h"
#include "platform/files.h"
#include "platform/process.h"

namespace logging {

// "<TempPath>\Lumacor\Zenvora": the product's temporary folder, which also holds the log.
std::string ProductTempFolder();

// The process id, read once per process.
uint32_t LoggedProcessId();

class Logger {
 public:
  static Logger& Instance();

  Logger() = default;
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Prepares the folder, opens "<log_name>.log" for appending, starts the writer and queues the
  // header. A folder or file that cannot be made only loses the lines; nobody is told.
  void Open(std::string_view log_name);
  // Queues the footer, lets the writer drain the queue and closes the file. Lines logged
  // afterwards are dropped, as are lines logged before Open.
  void Close();

  // Queues one text unchanged; the writer adds the newline.
  void WriteRaw(std::string text);

  template <typename... Args>
  void LogLine(fmt::format_string<Args...> format, std::string_view function, uint32_t thread_id,
               Args&&... args) {
    if (!running_.load()) return;
    WriteRaw(FormatLogLine(TimeStampNow(), thread_id, LoggedProcessId(), function,
                           fmt::format(format, std::forward<Args>(args)...)));
  }

  // Windows path of the open log file; empty before the first Open.
  std::string path() const;

 private:
  void WriterLoop();
  void WriteToFile(const std::string& text);

  mutable std::mutex lock_;
  std::condition_variable signal_;
  std::atomic<bool> running_{false};
  std::deque<std::string> queue_;
  std::string path_;
  platform::File file_;
  std::thread writer_;
};

}  // namespace logging

// The caller's function name is the unqualified name that __func__ gives ("Initialize").
#define ZLOG(format, ...)                                 \
  ::logging::Logger::Instance().LogLine(format, __func__, \
                                        ::platform::CurrentThreadId() __VA_OPT__(, ) __VA_ARGS__)
