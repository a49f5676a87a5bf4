/*
 * Builds one log line in a stack buffer and writes it in a single call, so that a signal handler
 * can use it. PrepareEmergencyLine has to run beforehand in normal context, since it fills the
 * globals that WriteEmergencyLine merely reads; without it the stamp is in UTC and the line goes
 * to standard error. The append helpers share one convention: the length excludes the terminating
 * zero, and text that does not fit is cut.
 */
#include "log/emergency_line.h"

#include <atomic>
#include <chrono>
#include <ctime>

#include "log/logger.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/standard_error.h"

namespace logging {
namespace {

platform::File g_file;
// Set only after g_file is assigned, so a handler that reads true finds the file open.
std::atomic<bool> g_file_ready{false};
std::atomic<int64_t> g_utc_offset_seconds{0};

// Digits come out lowest first, are padded with zeros and then reversed: 7 at width 2 is collected
// as "70" and appended as "07". A uint64_t needs at most 20 digits; width must stay below 24 to
// leave room for the zero.
void AppendPadded(char* buffer, size_t size, size_t* length, uint64_t value, int width) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < 20);
  while (count < width) digits[count++] = '0';
  char text[24];
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  AppendText(buffer, size, length, text);
}

// "[MM-DD hh:mm:ss.mmm] " without the C library's time-zone code, which takes locks: the offset
// noted in normal context is applied and the civil date computed by hand.
void AppendStamp(char* buffer, size_t size, size_t* length) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t unix_seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  int64_t millis = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count() % 1000;
  int64_t seconds = unix_seconds + g_utc_offset_seconds.load();
  // Rounds down for times before 1970 as well: -1 second gives day -1 and 86399 seconds into it,
  // where plain division would give day 0 and a negative time.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t in_day = seconds - days * 86400;
  // Days since 1970-01-01 to month and day (H. Hinnant's civil_from_days).
  int64_t z = days + 719468;
  // Years here begin in March, which puts the leap day last. For day 0, z is 719468, era 4, doe
  // 135080, yoe 369, doy 306 and mp 10, which yields day 1 and month 1, so 01-01.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  AppendText(buffer, size, length, "[");
  AppendPadded(buffer, size, length, static_cast<uint64_t>(month), 2);
  AppendText(buffer, size, length, "-");
  AppendPadded(buffer, size, length, static_cast<uint64_t>(day), 2);
  AppendText(buffer, size, length, " ");
  AppendPadded(buffer, size, length, static_cast<uint64_t>(in_day / 3600), 2);
  AppendText(buffer, size, length, ":");
  AppendPadded(buffer, size, length, static_cast<uint64_t>(in_day / 60 % 60), 2);
  AppendText(buffer, size, length, ":");
  AppendPadded(buffer, size, length, static_cast<uint64_t>(in_day % 60), 2);
  AppendText(buffer, size, length, ".");
  AppendPadded(buffer, size, length, static_cast<uint64_t>(millis), 3);
  AppendText(buffer, size, length, "] ");
}

}  // namespace

void PrepareEmergencyLine() {
  g_utc_offset_seconds.store(platform::UtcOffsetSeconds(std::time(nullptr)));
  LoggedProcessId();  // read once now, so the handler finds it ready
  std::string path = Logger::Instance().path();
  // A repeated call renews the offset but keeps the file already open, which a handler may be
  // using.
  if (path.empty() || g_file_ready.load()) return;
  g_file = platform::File::Open(path, platform::File::Access::kAppend,
                                platform::File::Disposition::kOpenAlways);
  g_file_ready.store(g_file.IsOpen());
}

void WriteEmergencyLine(const char* function, const char* message) {
  char line[512];
  size_t length = 0;
  line[0] = '\0';
  AppendStamp(line, sizeof line, &length);
  AppendText(line, sizeof line, &length, "[");
  AppendDecimal(line, sizeof line, &length, platform::CurrentThreadId());
  AppendText(line, sizeof line, &length, ".");
  AppendDecimal(line, sizeof line, &length, LoggedProcessId());
  AppendText(line, sizeof line, &length, "][");
  AppendText(line, sizeof line, &length, function);
  AppendText(line, sizeof line, &length, "]: ");
  AppendText(line, sizeof line, &length, message);
  // AppendText stops at 511 characters, so the newline always fits. It overwrites the terminating
  // zero, which is fine because the write goes by length.
  line[length++] = '\n';
  if (g_file_ready.load()) {
    g_file.Write(line, length);
  } else {
    platform::WriteStandardError(line, length);
  }
}

void AppendText(char* buffer, size_t size, size_t* length, const char* text) {
  while (*text != '\0' && *length + 1 < size) buffer[(*length)++] = *text++;
  // On entry the length must be below size, or this zero would land outside the buffer.
  buffer[*length] = '\0';
}

void AppendDecimal(char* buffer, size_t size, size_t* length, uint64_t value) {
  AppendPadded(buffer, size, length, value, 1);
}

void AppendPointer(char* buffer, size_t size, size_t* length, uintptr_t value) {
  // Holds "0x", two digits for each byte and the zero, 19 characters with 64-bit pointers. Leading
  // zeros are not printed: 0x1f stays "0x1f", and 0 gives "0x0".
  char text[2 + 2 * sizeof(uintptr_t) + 1];
  int count = 0;
  char digits[2 * sizeof(uintptr_t)];
  do {
    digits[count++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  text[0] = '0';
  text[1] = 'x';
  for (int i = 0; i < count; ++i) text[2 + i] = digits[count - 1 - i];
  text[2 + count] = '\0';
  AppendText(buffer, size, length, text);
}

}  // namespace logging
