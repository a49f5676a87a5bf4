#include "log/logger.h"

#include <utility>

#include "platform/known_folders.h"
#include "platform/win_path.h"

namespace logging {

std::string ProductTempFolder() {
  return platform::JoinPath(platform::TempPath(), "Lumacor", "Zenvora");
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
  file_ = platform::File::Open(path_, platform::File::Access::kWrite,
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
  // Appends at the current end each time: another installer process may be writing to the same
  // file, and one write call per line keeps their lines whole.
  std::string line = text + "\n";
  auto end = file_.Size();
  if (end) file_.WriteAt(*end, line.data(), line.size());
}

}  // namespace logging
