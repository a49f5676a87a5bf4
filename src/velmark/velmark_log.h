// The analytics client's own diagnostic log, "velmark_report.log" beside the executable: written by
// its own thread (log calls never wait for the disk), only while the client runs in debug mode,
// and moved to "velmark_report.log.bak" once it passes 8 MiB.
#pragma once

#include <cstdint>
#include <string>

namespace Velmark {

enum LogLevel { kLogInfo = 1, kLogWarn = 2, kLogError = 3 };

class Logger {
 public:
  static Logger& Instance();
  // Off until InitSDK turns it on (debug mode); a disabled log creates no file.
  static void SetEnabled(bool enabled);
  static bool Enabled();

  void Log(int level, const char* file, const char* function, int line, std::string message);
  // Writes what is queued now (tests).
  void Flush();
  // The size past which the file is moved aside (tests shorten it).
  void SetRotateSize(uint64_t bytes);
  std::string path() const;
  // Writes the queue and the closing line, ends the writer (process exit).
  void Shutdown();

 private:
  Logger();
  struct State;
  State* state_;
};

}  // namespace Velmark

#define VELMARK_LOG(level, message) \
  ::Velmark::Logger::Instance().Log(level, __FILE__, __func__, __LINE__, message)
#define VLOG_INFO(message) VELMARK_LOG(::Velmark::kLogInfo, message)
#define VLOG_ERROR(message) VELMARK_LOG(::Velmark::kLogError, message)
