/*
 * Drives one install run from start to final state. Run picks the stages by install_action; each
 * stage gets the component list, does its work and moves the job state on, and every failure
 * leaves through BadExit. The job state is also an input: RequestCompInfo chooses its source by
 * it, so it must be set before the list is asked for. Stop, Pause and Resume share the control
 * state and the engine with the job, each under its own mutex.
 */
#include "impl/install.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include "global_config/install_error.h"
#include "impl/component_install.h"
#include "impl/file_checks.h"
#include "impl/install_interface.h"
#include "impl/registration.h"
#include "impl/shortcuts.h"
#include "ipc/ipc_querier.h"
#include "log/logger.h"
#include "requests/client_update_fetcher.h"
#include "settings/settings.h"
#include "state/oem_counter.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "toast/system_toast.h"

namespace impl {

// With engine_type 1 and client_type 4 all four known types stay; with engine_type 2 only types 1
// and 4 do. An unknown type is dropped.
bool KeepComponent(const data::Component& component, int32_t engine_type, int32_t client_type) {
  switch (component.type) {
    case state::kComponentZenvora:
      return true;
    case state::kComponentBox:
    case state::kComponentImage:
      return engine_type == 1;
    case state::kComponentMinappRuntime:
      return engine_type == 2 || client_type == 4;
    default:
      return false;
  }
}

// The interval's count times 10000 turns milliseconds into the 100-nanosecond ticks of NowTicks:
// 500 becomes 5,000,000.
Install::Install(std::weak_ptr<IInstallNotify> notify, param::GlobalConfig& config,
                 config_table::DeviceIdSource device_id)
    : InstallImpl(std::move(notify)),
      config_(config),
      database_(std::move(device_id)),
      progress_interval_ticks_(tool::CurrentSettings().progress_interval.count() * 10000) {}

Install::~Install() {
  {
    // As a member, the engine would otherwise be destroyed after this body, and so after the curl
    // cleanup below.
    std::lock_guard lock(engine_mutex_);
    engine_.reset();
  }
  // Pairs with the global initialisation done before the job was created.
  curl_global_cleanup();
}

int Install::Run() {
  SetJobState(kJobStarted);
  config_.start_time = NowTicks();
  if (config_.show_install_tips) {
    system_toast::SetShortcutMaker(&EnsureAppIdShortcut);
    system_toast::ShowToast(fmt::format("{}开始下载", kDisplayName),
                            fmt::format("{}将为您在电脑上启动手机软件，请稍候", kDisplayName));
  }
  NotifyStatus(InstallStatus::Of(kJobStarted));
  config_.product_keys_removed = false;
  // Action 0 downloads and installs, 1 only downloads, 2 only installs. Any other value runs no
  // stage and ends as finished.
  switch (config_.install_action) {
    case 0:
      if (int error = DownloadStage(); error != 0) return error;
      if (int error = InstallStage(); error != 0) return error;
      break;
    case 1:
      if (int error = DownloadStage(); error != 0) return error;
      break;
    case 2:
      if (int error = InstallStage(); error != 0) return error;
      break;
    default:
      break;
  }
  config_.duration_time = NowTicks() - config_.start_time;
  // A step that failed and was then recovered (the component list through the fallback) left its
  // code behind; the run itself succeeded, and callers read the exit code as its outcome. The
  // detail codes stay for the reports and the log.
  if (config_.error_code != param::kErrorNone) {
    ZLOG("install completed, recovered error code {} cleared (details {} {} {} {})",
         config_.error_code, config_.detail_code_0, config_.detail_code_1, config_.detail_code_2,
         config_.detail_code_3);
    config_.error_code = param::kErrorNone;
  }
  SetEndState(kJobFinished);
  NotifyStatus(InstallStatus::Of(kJobFinished));
  return 0;
}

int Install::DownloadStage() {
  // Must come before RequestCompInfo, which loads or fetches a list in this state but reads only
  // the database in the install state.
  SetJobState(kJobRequestingList);
  ReportToStore("INIT");
  if (!RequestCompInfo()) return BadExit("request compinfo fail");
  ZLOG("request compinfo success");
  if (config_.install_action == 0 && !config_.sdk_product.empty()) AskDownloaderToStop();
  bool cached = CheckComponentCache();
  // When every archive is already in place, Download is not called at all.
  if (cached || Download()) {
    ZLOG("download success");
    SetJobState(kJobDownloaded);
    ReportToStore("complete");
    return 0;
  }
  return BadExit("download fail");
}

// A download-only installer of this channel gives way to this full one.
void Install::AskDownloaderToStop() {
  QueryStopDownload request{config_.channel_id};
  // Asked machine-wide, where elevated processes receive. An installer runs elevated on Windows,
  // but on a host where it runs as a plain user the downloader receives in its local namespace:
  // the query goes to both, and the downloader, listening in one of them, hears it once.
  auto answer =
      ipc::IpcQuerier::Query(ipc::kInstallerDownloader, ipc::kQueryStopDownload, request.ToJson(),
                             5000, {ipc::Namespace::kGlobal, ipc::Namespace::kLocal});
  // The answer's content is not looked at; the job goes on whatever it was.
  answer.wait();
}

// After a download stage in the same run the list is already known. An install-only run has to
// find it in the database, where an earlier run with sdk_product set stored it.
int Install::InstallStage() {
  SetJobState(kJobInstallBegins);
  ReportToStore("BeginInstall");
  NotifyStatus(InstallStatus::Of(kJobInstallBegins));
  if (!RequestCompInfo()) return BadExit("request compinfo fail");
  // "registery" as written: these are the product's exact log texts, which log readers search for.
  if (!SetPreRegistry(config_)) return BadExit("set pre registery fail");
  ZLOG("set pre registery success");
  if (!ReleaseUnzipTool(config_)) return BadExit("release 7za fail");

  std::vector<ComponentToInstall> to_install;
  std::vector<int> types;
  for (const auto& component : components_) {
    to_install.push_back({component.name, component.type});
    types.push_back(component.type);
  }
  InstallCompsHooks hooks;
  hooks.on_installing = [this](size_t index, size_t count, int type) {
    SetJobState(kJobInstallingComponent);
    ReportToStore("Installing");
    // Sent before the component is installed, yet counting it: the second of four reports 50, and
    // the last reports 100 as it begins.
    NotifyStatus({.status = kJobInstallingComponent,
                  .component_type = type,
                  .progress = static_cast<double>(index + 1) / static_cast<double>(count) * 100.0,
                  .component_count = count});
  };
  hooks.wait_for_files = [this](const std::vector<std::string>& paths) {
    return WaitForFileLanded(paths, config_);
  };
  if (!InstallComps(to_install, config_, hooks)) return BadExit("install comps fail");
  ZLOG("install comps success");
  if (!SetPostRegistry(config_, types, experiment_id_.value_or(""))) {
    return BadExit("set post registery fail");
  }
  ZLOG("set post registery success");
  RegisterProduct(config_);
  WriteAutoStartSwitches(config_);
  // The stored list is dropped only once the product is registered, so an install-only run that
  // fails earlier leaves it for another try.
  if (list_from_database_) {
    database_.Delete(
        oem::OemTable::ClientUpdateInfoKey(static_cast<uint32_t>(config_.channel_id.value_or(0))));
  }
  state::OemCounter::Get().Mark("crv");
  SetJobState(kJobInstalled);
  ReportToStore("Installed");
  NotifyStatus(InstallStatus::Of(kJobInstalled));
  return 0;
}

// A missing row and an unreadable one both give nothing; the reader's error text is dropped.
std::optional<data::ClientUpdateInfo> Install::LoadStoredList() {
  auto stored =
      database_.GetClientUpdateInfo(static_cast<uint32_t>(config_.channel_id.value_or(0)));
  if (!stored) return std::nullopt;
  std::string error;
  return data::ReadClientUpdateInfo(*stored, error);
}

bool Install::RequestCompInfo() {
  // An empty list counts as not known yet, so the sources are asked again.
  if (!components_.empty()) return true;
  std::optional<data::ClientUpdateInfo> info;
  const bool sdk = !config_.sdk_product.empty();
  const uint32_t channel = static_cast<uint32_t>(config_.channel_id.value_or(0));
  if (job_state() == kJobRequestingList) {
    // With sdk_product set, a stored list is preferred to a request, and a newly fetched one is
    // stored for a later install-only run.
    if (sdk) info = LoadStoredList();
    if (!info) {
      info = tool::RequestClientUpdateInfo();
      if (info && sdk) database_.SetClientUpdateInfo(channel, nlohmann::json(*info));
    }
  } else if (job_state() == kJobInstallBegins && sdk) {
    // There is no request to fall back on here: without a readable stored list, the install stage
    // fails.
    info = LoadStoredList();
    if (info) list_from_database_ = true;
  }
  if (!info) return false;
  return AcceptList(*info);
}

bool Install::AcceptList(const data::ClientUpdateInfo& info) {
  config_.zenvora_main_version = info.version;
  experiment_id_ = info.exp_id;
  std::vector<data::Component> kept;
  for (const auto& component : info.components) {
    if (config_.full_install ||
        KeepComponent(component, config_.engine_type, config_.client_type.value())) {
      kept.push_back(component);
    }
  }
  // Names become file and folder names, so one bad name refuses the whole list. The check runs
  // before components_ is assigned, which therefore stays as it was; names of components filtered
  // out above are not checked.
  for (const auto& component : kept) {
    if (!IsPlainName(component.name)) {
      ZLOG("component name is not a plain name: {}", component.name);
      return false;
    }
  }
  components_ = std::move(kept);
  // Summed in a local and stored once, so the progress thread never sees a partial total.
  uint64_t total = 0;
  for (const auto& component : components_) total += component.size;
  total_bytes_ = total;
  return true;
}

// Common exit of failed stages: removes the product's keys, reports, sets the final state and
// returns a code that is not 0.
int Install::BadExit(std::string_view message) {
  ZLOG("{}", message);
  state::RemoveProductKeys();
  config_.product_keys_removed = true;
  config_.duration_time = NowTicks() - config_.start_time;
  if (config_.error_code == param::kErrorStoppedByUser) {
    ReportToStore("removed");
    SetEndState(kJobStopped);
    NotifyStatus(InstallStatus::Of(kJobStopped));
  } else {
    // A failed step that left no code would otherwise end the process with 0, as a success.
    if (config_.error_code == param::kErrorNone) config_.error_code = param::kErrorBadComponentList;
    // The job state still names the step that failed, which selects the text; SetEndState
    // overwrites it, so this report has to come first.
    ReportToStore(job_state() < kJobInstallBegins ? "error" : "InstallError");
    SetEndState(kJobFailed);
    NotifyStatus(InstallStatus::Of(kJobFailed));
  }
  return config_.error_code;
}

void Install::Stop() {
  {
    std::lock_guard lock(control_mutex_);
    // Set before the signal, so that a woken waiter already finds the stop request.
    control_state_ = kControlStop;
  }
  control_signal_.notify_all();
  std::shared_future<kavro::Result> run;
  {
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return;
    int32_t state = engine_->state();
    if (state == 1 || state == 2) engine_->stop();
    // The shared future is copied so that the wait happens without engine_mutex_; holding it would
    // block whoever needs the engine in order to finish.
    run = run_;
  }
  if (run.valid()) run.wait();
}

void Install::Pause() {
  // The control lock is taken before the engine lock, here and in Resume. Code needing both must
  // keep this order, or two threads could block each other.
  std::lock_guard lock(control_mutex_);
  control_state_ = kControlPause;
  std::lock_guard engine_lock(engine_mutex_);
  // The engine is paused only from state 1 and resumed only from state 2; otherwise just the
  // control state changes.
  if (engine_ && engine_->state() == 1) {
    engine_->pause();
    pause_pending_ = true;
  }
}

void Install::Resume() {
  {
    std::lock_guard lock(control_mutex_);
    control_state_ = kControlRun;
    std::lock_guard engine_lock(engine_mutex_);
    if (engine_ && engine_->state() == 2) engine_->resume();
  }
  control_signal_.notify_all();
}

void Install::ReportToStore(std::string_view text, double percent, std::string_view completed,
                            std::string_view total) {
  SendDownloadNotification(config_, text, percent, completed, total);
}

}  // namespace impl
