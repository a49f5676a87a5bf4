/*
 * Log calls stamp an entry with its time and thread and append it to a queue under one mutex. A
 * single writer thread swaps the whole queue out, then formats and writes it with the mutex
 * released, so that callers hold the lock for little more than an append. The first enabled call
 * opens the file and starts that thread. Shutdown sets a flag that makes the writer drain the
 * queue, add a closing line and end; entries logged afterwards are dropped. Flush follows the
 * writer through a counter of its passes.
 */
#include "velmark/velmark_log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/process.h"

namespace Velmark {
namespace {

std::atomic<bool> g_enabled{false};

struct Entry {
  int level = 0;
  std::string file, function;
  int line = 0;
  uint32_t thread_id = 0;
  std::chrono::system_clock::time_point time;
  std::string message;
};

std::string TimeText(std::chrono::system_clock::time_point time) {
  auto since_epoch = time.time_since_epoch();
  // Floor, unlike a cast, rounds towards the past, so the milliseconds stay within 0..999 even
  // before 1970: -0.5 s becomes second -1 plus 500 ms.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count());
  std::tm local = platform::LocalTime(static_cast<std::time_t>(seconds.count()));
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return text;
}

const char* LevelName(int level) {
  return level == kLogWarn ? "Warn" : level == kLogError ? "Error" : "Info";
}

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string Format(const Entry& e) {
  char middle[512];
  // A very long function name is cut to fit the buffer; the message is appended outside it and
  // keeps its full length.
  std::snprintf(middle, sizeof middle, " [tid=%d][%s][%s:%s@:%d] ", static_cast<int>(e.thread_id),
                LevelName(e.level), BaseName(e.file).c_str(), e.function.c_str(), e.line);
  return TimeText(e.time) + middle + e.message + "\n";
}

}  // namespace

struct Logger::State {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Entry> queue;
  bool exiting = false;
  bool started = false;
  // Passes of the writer's loop, counted even when the wait timed out with nothing to write;
  // guarded by lock.
  size_t written_batches = 0;
  std::condition_variable flushed;
  std::thread writer;
  std::string path;
  uint64_t rotate_size = 8ull << 20;
  // Used without the lock: Log opens it before the thread exists, and from then on the writer
  // alone touches it.
  platform::File file;

  void Open() {
    file = platform::File::Open(path, platform::File::Access::kAppend,
                                platform::File::Disposition::kOpenAlways);
  }
  void Write(const std::string& line) {
    if (file.IsOpen()) file.Write(line.data(), line.size());
  }
  void RotateIfLarge() {
    auto size = platform::FileSize(path);
    if (!size || *size <= rotate_size) return;
    // The handle is closed before the move and Open then starts a new file at the same path.
    // Deleting the old backup first keeps one generation.
    file = platform::File();
    std::string backup = path + ".bak";
    platform::DeleteFile(backup);
    platform::MoveFileReplace(path, backup);
    Open();
  }
  void Run() {
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
      wake.wait_for(guard, std::chrono::seconds(1), [&] { return exiting || !queue.empty(); });
      std::deque<Entry> batch;
      // The swap empties the queue and makes the batch private to this thread, so the disk is
      // written without holding up Log.
      batch.swap(queue);
      // Read under the same lock as the swap. Log refuses entries once exiting is set, so a batch
      // taken with this flag is the last one.
      bool leaving = exiting;
      guard.unlock();
      for (const Entry& e : batch) Write(Format(e));
      // An idle writer leaves the file alone: after the log is turned off it touches nothing.
      if (!batch.empty()) RotateIfLarge();
      if (leaving) {
        Write(TimeText(std::chrono::system_clock::now()) + " End...\n");
        file = platform::File();
        RotateIfLarge();
        // A rotation reopens the file, so it is closed a second time.
        file = platform::File();
      }
      guard.lock();
      ++written_batches;
      flushed.notify_all();
      if (leaving) return;
    }
  }
};

Logger::Logger() : state_(new State) {
  std::string module = platform::ModuleFileName();
  size_t cut = module.find_last_of('\\');
  // Without a backslash in the module path the name stays relative to the current directory.
  state_->path =
      (cut == std::string::npos ? std::string() : module.substr(0, cut + 1)) + "velmark_report.log";
}

void Logger::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->exiting) return;
    state_->exiting = true;
  }
  state_->wake.notify_all();
  // No thread exists if nothing was ever logged. The join runs outside the lock, which the writer
  // needs to finish.
  if (state_->writer.joinable()) state_->writer.join();
}

// Never destroyed: the transport's stop at process exit still logs.
Logger& Logger::Instance() {
  static Logger* logger = new Logger;
  return *logger;
}

void Logger::SetEnabled(bool enabled) { g_enabled = enabled; }
bool Logger::Enabled() { return g_enabled; }

std::string Logger::path() const { return state_->path; }

void Logger::SetRotateSize(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->rotate_size = bytes;
}

void Logger::Log(int level, const char* file, const char* function, int line, std::string message) {
  if (!g_enabled) return;
  Entry entry{level, file, function, line, platform::CurrentThreadId(), {}, std::move(message)};
  entry.time = std::chrono::system_clock::now();
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->exiting) return;
    // Started on first use, so a log that is never enabled creates neither file nor thread. The
    // start line goes in ahead of the entry that caused it; its level 0 prints as "Info".
    if (!state_->started) {
      state_->started = true;
      state_->Open();
      Entry start{0,          __FILE__,  "Velmark::Logger::Start", __LINE__, entry.thread_id,
                  entry.time, "Start..."};
      state_->queue.push_back(std::move(start));
      state_->writer = std::thread([this] { state_->Run(); });
    }
    state_->queue.push_back(std::move(entry));
  }
  state_->wake.notify_one();
}

void Logger::Flush() {
  std::unique_lock<std::mutex> guard(state_->lock);
  if (!state_->started) return;
  // Queued entries need one more pass: with 4 counted and two entries waiting, the target is 5.
  // The wait ends after five seconds at the latest, with no sign to the caller that it timed out.
  size_t target = state_->written_batches + (state_->queue.empty() ? 0 : 1);
  state_->wake.notify_one();
  state_->flushed.wait_for(guard, std::chrono::seconds(5), [&] {
    return state_->written_batches >= target && state_->queue.empty();
  });
}

}  // namespace Velmark
