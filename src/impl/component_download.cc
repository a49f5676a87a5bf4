// The install job's component download: the cache check, the engine with its retries and stall
// watchdog, the fallback transport, and the throttled progress reports.
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "global_config/install_error.h"
#include "http/win_http.h"
#include "impl/component_install.h"
#include "impl/file_checks.h"
#include "impl/install.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace impl {
namespace {

// Counts starts, not repeats: after the fifteenth failed run DownloadWithRetry hands back that
// run's result.
constexpr int kEngineAttempts = 15;

// Digests are hexadecimal text whose case differs between the list and FileMd5.
bool SameMd5(const std::string& a, const std::string& b) { return platform::EqualsNoCase(a, b); }

}  // namespace

// Goes on past a missing or mismatching archive, so that each one with a wrong digest is deleted
// in the same pass. Download leans on this, since it accepts an archive that exists without
// hashing it. An empty list gives true.
bool Install::CheckComponentCache() {
  bool all_present = true;
  for (const auto& component : components_) {
    std::string archive = ArchivePath(config_, component.name);
    if (!platform::PathExists(archive)) {
      all_present = false;
      continue;
    }
    std::string md5 = FileMd5(archive);
    if (SameMd5(md5, component.md5)) {
      ZLOG("{} already download md5 {}", component.name + ".7z", md5);
    } else {
      platform::DeleteFile(archive);
      all_present = false;
    }
  }
  return all_present;
}

// Takes the components in list order and stops at the first failure, which leaves
// current_component naming the one that failed. The engine is made on the first call and kept for
// later ones.
bool Install::Download() {
  {
    std::lock_guard lock(engine_mutex_);
    if (!engine_) engine_ = std::make_unique<kavro::Kavro>();
    // The thread count is set only while the engine's state is 0, whereas the options further down
    // are set on each call. hardware_concurrency may answer 0 when it cannot tell, which becomes
    // one thread; 8 gives 8, and 128 leaves thread_num as it was.
    if (engine_->state() == 0) {
      unsigned threads = std::thread::hardware_concurrency();
      if (threads < 1) {
        engine_->options().thread_num = 1;
      } else if (threads <= 100) {
        engine_->options().thread_num = static_cast<int32_t>(threads);
      }
    }
    const tool::Settings settings = tool::CurrentSettings();
    kavro::Options& options = engine_->options();
    options.extra_ca_file = settings.ca_file;
    // The file-information request is a small one: the same bounds as the service requests.
    options.file_info_low_speed_limit = static_cast<int32_t>(settings.low_speed_limit_bytes);
    options.file_info_low_speed_time = static_cast<int32_t>(settings.low_speed_time.count());
    options.file_info_timeout = static_cast<int32_t>(settings.request_timeout.count());
  }
  for (const auto& component : components_) {
    ZLOG("start download {}", component.name);
    config_.current_component = component.name;
    std::string archive = ArchivePath(config_, component.name);
    if (platform::PathExists(archive)) {
      // Must come before the addition: NotifyProgress adds done_bytes_ to this component's share,
      // so adding the size first would count the archive twice.
      NotifyProgress(100, component.size, component.type);
      done_bytes_ += component.size;
      continue;
    }
    if (!DoDownload(archive, component)) return false;
    std::string md5 = FileMd5(archive);
    if (!SameMd5(md5, component.md5)) {
      ZLOG("compare md5 fail, local md5 {}, expect md5 {}", md5, component.md5);
      config_.error_code = param::kErrorMd5Mismatch;
      // 1 means a file is there but its digest differs, 0 that there is no file. The file itself
      // stays on disk until CheckComponentCache next runs.
      config_.detail_code_0 = platform::PathExists(archive) ? 1 : 0;
      config_.error_message = component.url;
      config_.error_message_1 = md5;
      return false;
    }
    done_bytes_ += component.size;
    ZLOG("download success {}", component.name);
  }
  // Reported directly, because the interval check in NotifyProgress may have swallowed the last
  // step.
  std::string total = std::to_string(total_bytes_.load());
  ReportToStore("active", 100, total, total);
  config_.current_component.clear();
  return true;
}

bool Install::DoDownload(const std::string& archive, const data::Component& component) {
  {
    std::unique_lock lock(control_mutex_);
    // A stop ends this wait as well as a resume, since the predicate only asks that the state is
    // no longer paused; hence the check for a stop right after it.
    control_signal_.wait(lock, [this] { return control_state_ != kControlPause; });
    if (control_state_ == kControlStop) {
      config_.error_code = param::kErrorStoppedByUser;
      return false;
    }
  }
  kavro::Result result = DownloadWithRetry(archive, component);
  if (result == kavro::Result::CANCELED) {
    config_.error_code = param::kErrorStoppedByUser;
    return false;
  }
  if (result != kavro::Result::SUCCESSED) {
    int32_t code = static_cast<int32_t>(result);
    // Set before the fallback runs, so that if WinHTTP fails too, error_code is already right and
    // detail_code_0 holds the engine's result beside the fallback's own two codes.
    config_.error_code = param::kErrorDownloadFailed;
    config_.detail_code_0 = code;
    ZLOG("curl download error, code: {}", code);
    if (platform::PathExists(archive)) platform::DeleteFile(archive);
    tool::HttpResponse response =
        tool::WinHttpDownload(component.url, archive, [this, &component](double percent) {
          NotifyProgress(percent, component.size, component.type);
        });
    if (response.http_code > 399 || response.error_code != param::kErrorNone) {
      config_.detail_code_1 = response.error_code;
      config_.detail_code_2 = response.http_code;
      ZLOG("winhttp download error, httpcode {}, errorcode {}", response.http_code,
           response.error_code);
      return false;
    }
    // The fallback succeeded, so the engine's failure noted above is taken back.
    config_.error_code = param::kErrorNone;
    config_.detail_code_0 = 0;
  }
  return WaitForFileLanded({archive}, config_);
}

// Runs the engine until a run succeeds, a stop comes or the attempts are used up. The callbacks
// work on the engine's progress while this thread blocks in run.get(); restart_ is how
// OnEngineSpeed tells this loop that a cancel was its own doing.
kavro::Result Install::DownloadWithRetry(const std::string& archive,
                                         const data::Component& component) {
  const auto pause = tool::CurrentSettings().download_retry_pause;
  // Both belong to one component: a bonus or restart mark left from the previous one would distort
  // this one's percentage or its handling of a cancel.
  progress_bonus_ = 0;
  restart_ = false;
  kavro::Result result = kavro::Result::UNKNOWN_ERROR;
  for (int attempt = 1;; ++attempt) {
    auto run = engine_->start(
        component.url, archive, [](kavro::Result) {},
        [this, &component](int64_t total, int64_t downloaded) {
          OnEngineProgress(total, downloaded, component);
        },
        [this](int64_t bytes) { OnEngineSpeed(bytes); });
    {
      std::lock_guard lock(engine_mutex_);
      run_ = run;
    }
    // A stop that came while no run was going would have found nothing to cancel.
    if (control_state() == kControlStop) engine_->stop();
    result = run.get();
    ZLOG("download {} times, result {}\n", attempt, static_cast<int32_t>(result));
    if (result == kavro::Result::SUCCESSED) return result;
    // CANCELED has two sources. With restart_ unset it is a real stop and ends the loop; with it
    // set the watchdog stopped the run, which then counts as a failed attempt like any other.
    if (result == kavro::Result::CANCELED && !restart_) return result;
    restart_ = false;
    engine_->stop();
    std::this_thread::sleep_for(pause);
    if (attempt == kEngineAttempts) return result;
    // Looks again after the pause, so that a stop made while sleeping does not start another run.
    if (control_state() == kControlStop) return kavro::Result::CANCELED;
  }
}

void Install::OnEngineProgress(int64_t total, int64_t downloaded,
                               const data::Component& component) {
  int32_t state = engine_->state();
  if (state == 1) {
    if (total <= 0) return;  // size not known yet: no percentage to show
    double p = static_cast<double>(downloaded) * 100.0 / static_cast<double>(total);
    double bonus = progress_bonus_.load();
    // The bonus lifts the shown figure only up to 98. With a bonus of 3, a real 40 shows as 43,
    // but a real 97 would make 100 and is shown as 97.
    double shown = bonus + p > 98 ? p : bonus + p;
    NotifyProgress(shown, component.size, component.type);
  } else if (state == 2 && pause_pending_.exchange(false)) {
    // The exchange clears the flag as it reads it, so one pending pause gives one report however
    // many callbacks follow.
    ReportToStore("paused");
  }
}

void Install::OnEngineSpeed(int64_t bytes) {
  StallWatchdog::Step step = watchdog_.OnSample(bytes);
  if (step.add_bonus) {
    progress_bonus_.fetch_add(1.0);
  }
  if (step.action == StallWatchdog::Action::kRestart) {
    ZLOG("restart kavro");
    // Must be set before the stop: DownloadWithRetry may see the cancelled result at once and
    // would take it for a user's stop.
    restart_ = true;
    engine_->stop();
  } else if (step.action == StallWatchdog::Action::kNudge) {
    ZLOG("resume kavro {} times", step.nudges);
    engine_->pause();
    std::this_thread::sleep_for(tool::CurrentSettings().stall_nudge_pause);
    engine_->resume();
  }
}

// Turns one component's percentage into the job's. The job state is set on each call, but reports
// go out only when the interval has passed; the first call ever just starts the clock.
void Install::NotifyProgress(double percent, uint64_t size, int32_t type) {
  SetJobState(kJobDownloading);
  const int64_t now = NowTicks();
  {
    std::lock_guard lock(throttle_mutex_);
    if (!last_progress_ticks_) {
      last_progress_ticks_ = now;
      return;
    }
    if (now - *last_progress_ticks_ < progress_interval_ticks_) return;
    last_progress_ticks_ = now;
  }
  // With 300 bytes done, a component of 200 at 50 percent and a total of 1000, done is 100 + 300 =
  // 400 and overall is 40. A total of 0 gives 0 rather than a division by zero.
  double done =
      percent / 100.0 * static_cast<double>(size) + static_cast<double>(done_bytes_.load());
  const uint64_t total = total_bytes_.load();
  double overall = total == 0 ? 0 : done / static_cast<double>(total) * 100.0;
  ReportToStore("active", overall, std::to_string(static_cast<uint64_t>(done)),
                std::to_string(total));
  NotifyStatus({.status = kJobDownloading,
                .component_type = type,
                .progress = overall,
                .component_count = std::nullopt});
}

}  // namespace impl
