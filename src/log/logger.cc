#include "log/logger.h"

#include <utility>

#include "platform/win_path.h"
#include "state/product_paths.h"

namespace logging {

// The folder is named by the product's places; it is prepared by Open itself, so the path is
// taken even when the places could not create it (a file standing in its way).
std::string ProductTempFolder() { return state::ProductPaths::Get().TempFolder(state::kTempRoot); }

uint32_t LoggedProcessId() {
  static const uint32_t pid = platform::CurrentProcessId();
  return pid;
}

Logger& Logger::Instance() {
  static Logger instance;
  return instance;
}

// A process that ends without Close still gets its queued lines and the footer written, and the
// writer thread is never left joinable at exit.
Logger::~Logger() { Close(); }

void Logger::Open(std::string_view log_name) {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_.load() || writer_.joinable()) return;  // opened once; a second Open changes nothing

  std::string folder = ProductTempFolder();
  if (platform::PathExists(folder) && !platform::IsDirectory(folder)) platform::RemoveTree(folder);
  if (!platform::PathExists(folder)) platform::CreateDirectories(folder);

  path_ = platform::JoinPath(folder, std::string(log_name) + ".log");
  file_ = platform::File::Open(path_, platform::File::Access::kAppend,
                               platform::File::Disposition::kOpenAlways);
  queue_.clear();  // a line that raced with the last Close is not this run's
  running_.store(true);
  writer_ = std::thread([this] { WriterLoop(); });
  queue_.push_back(LogHeader(TimeStampNow()));
  signal_.notify_one();
}

void Logger::Close() {
  bool open;
  {
    std::lock_guard<std::mutex> guard(lock_);
    open = file_.IsOpen();
  }
  if (open) WriteRaw(LogFooter(TimeStampNow()));
  {
    std::lock_guard<std::mutex> guard(lock_);
    running_.store(false);
  }
  signal_.notify_one();
  if (writer_.joinable()) writer_.join();
  std::lock_guard<std::mutex> guard(lock_);
  file_.Close();
}

void Logger::WriteRaw(std::string text) {
  if (!running_.load()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(std::move(text));
  }
  signal_.notify_one();
}

std::string Logger::path() const {
  std::lock_guard<std::mutex> guard(lock_);
  return path_;
}

void Logger::WriterLoop() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    signal_.wait(guard, [this] { return !queue_.empty() || !running_.load(); });
    // Lines queued before running was cleared are still written.
    while (!queue_.empty()) {
      std::deque<std::string> batch;
      batch.swap(queue_);
      // The file is only touched by this thread, so producers need not wait for the disk.
      guard.unlock();
      for (const std::string& text : batch) WriteToFile(text);
      guard.lock();
    }
    if (!running_.load()) return;
  }
}

void Logger::WriteToFile(const std::string& text) {
  if (!file_.IsOpen()) return;
  // The file is open for appending and each line is one write call: another installer process
  // may be writing to the same file, and neither overwrites nor splits the other's lines.
  std::string line = text + "\n";
  file_.Write(line.data(), line.size());
}

}  // namespace logging
