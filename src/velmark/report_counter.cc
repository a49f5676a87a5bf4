#include "velmark/report_counter.h"

#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/named_mutex.h"
#include "velmark/velmark_log.h"
#include "velmark/velmark_utils.h"

namespace velmark {
namespace {

// Past this the counter goes on without the lock: a report is never held up for long.
constexpr auto kLockWait = std::chrono::seconds(2);

// The platform's named mutexes are never waited on: whoever makes the name while nobody holds it
// owns it; the others let go and try again. A holder that dies frees the name with its process.
platform::NamedMutex HoldNamedLock(const std::string& name) {
  auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (true) {
    auto created = platform::NamedMutex::Create(name);
    if (created.error != 0) {
      VLOG_ERROR("report counter lock error: " + std::to_string(created.error));
      return {};
    }
    if (!created.already_existed) return std::move(created.handle);
    created.handle.Close();
    if (std::chrono::steady_clock::now() > deadline) {
      VLOG_ERROR("report counter lock not taken: " + name);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

std::string NextReportCount(const std::string& ini_path, const std::string& section,
                            const std::string& lock_name) {
  // The threads of this process take turns here, so that only one of them competes with the
  // other processes for the named lock.
  static std::mutex& turns = *new std::mutex;
  std::lock_guard<std::mutex> turn(turns);
  platform::NamedMutex held = HoldNamedLock(lock_name);
  auto& cache = ProfileCache::Get();
  // Read from the file every time: other processes of the key count in it too.
  std::string stored = cache.Reload(ini_path, section, "logid", "0");
  int64_t value = 0;
  std::from_chars(stored.data(), stored.data() + stored.size(), value);
  std::string text = std::to_string(value + 1);
  cache.Store(ini_path, section, "logid", text);
  cache.Flush();
  return text;
}

}  // namespace velmark
