/*
 * Runs at most one download at a time, each held as an `EntryHandler`. `start` checks its
 * arguments, stores them in `options_`, lets go of the previous handler and starts a new one on a
 * snapshot of the options. `start_mutex_` serializes whole starts, while `handler_mutex_` guards
 * only the pointer, so the control calls copy it and then work without the lock.
 */
#include "download/kavro.h"

#include "download/entry_handler.h"
#include "platform/machine.h"
#include "platform/win_path.h"

namespace kavro {
namespace {

std::string TrimSpaces(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A result that `start` decides itself still arrives through the callback, on a thread of its own.
std::shared_future<Result> Immediate(Result result, ResultCallback callback) {
  // The future comes from `std::async`, so dropping its last copy waits until the callback has
  // returned.
  return std::async(std::launch::async,
                    [result, callback = std::move(callback)] {
                      if (callback) callback(result);
                      return result;
                    })
      .share();
}

}  // namespace

std::optional<std::string> CheckTargetPath(const std::string& path) {
  std::string windows = path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  // "C:/dl/a.bin" gives "a.bin" and "C:/dl/" an empty name, which is refused. Without a backslash
  // the whole path is the name, so "C:a.bin" fails on its colon.
  std::string name = windows.substr(
      windows.find_last_of('\\') == std::string::npos ? 0 : windows.find_last_of('\\') + 1);
  if (name.empty() || name.find_first_of("\"*/:<>?\\|") != std::string::npos) return std::nullopt;
  std::string full = platform::FullPath(windows, platform::CurrentDirectory());
  if (full.empty()) return std::nullopt;
  return full;
}

Kavro::Kavro() = default;

Kavro::~Kavro() {
  std::lock_guard start_lock(start_mutex_);
  std::shared_ptr<EntryHandler> last;
  {
    std::lock_guard lock(handler_mutex_);
    // Moved out under the lock but released after it: the release can wait for the run's thread,
    // and a callback there that asks for `state` needs this mutex.
    last = std::move(handler_);
  }
  last.reset();
}

std::shared_ptr<EntryHandler> Kavro::handler() const {
  std::lock_guard lock(handler_mutex_);
  return handler_;
}

std::shared_future<Result> Kavro::start(const std::string& url, const std::string& target_file_path,
                                        ResultCallback result_callback,
                                        ProgressCallback progress_callback,
                                        SpeedCallback speed_callback) {
  std::lock_guard start_lock(start_mutex_);
  // A paused run has a nonzero state too, so it also blocks a new start.
  if (auto current = handler(); current && current->state() != 0) {
    return Immediate(Result::ALREADY_DOWNLOADING, std::move(result_callback));
  }
  if (url.empty()) return Immediate(Result::INVALID_URL, std::move(result_callback));
  auto target = CheckTargetPath(target_file_path);
  if (!target) return Immediate(Result::INVALID_TARGET_FILE_PATH, std::move(result_callback));

  // Reached only once the checks have passed, so a refused start leaves the stored options as they
  // were.
  options_.url = TrimSpaces(url);
  options_.target_file_path = *target;
  options_.result_callback = std::move(result_callback);
  options_.progress_callback = std::move(progress_callback);
  options_.speed_callback = std::move(speed_callback);
  // The previous run's thread ends before the next one touches the same files.
  std::shared_ptr<EntryHandler> previous;
  {
    std::lock_guard lock(handler_mutex_);
    previous = std::move(handler_);
  }
  previous.reset();
  // Held across `Start`, so a concurrent `stop` or `pause` finds either no handler or one whose
  // `Start` has returned.
  std::lock_guard lock(handler_mutex_);
  handler_ = std::make_shared<EntryHandler>(std::make_shared<const Options>(options_));
  return handler_->Start();
}

void Kavro::stop() {
  // The local copy keeps the handler alive during the call even if `start` replaces it meanwhile.
  if (auto current = handler()) current->Stop();
}

void Kavro::pause() {
  if (auto current = handler()) current->Pause();
}

void Kavro::resume() {
  if (auto current = handler()) current->Resume();
}

int32_t Kavro::state() const {
  auto current = handler();
  return current ? current->state() : 0;
}

}  // namespace kavro
