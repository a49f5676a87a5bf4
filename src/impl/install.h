// The install job: learns the component list, downloads the archives (engine with retries and a
// stall watchdog, then the fallback transport), installs them and registers the product, reporting
// each step to the front end and to the store. Its outcome is the configuration's error code.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "download/kavro.h"
#include "global_config/global_config.h"
#include "impl/install_impl.h"
#include "impl/stall_watchdog.h"
#include "state/oem_table.h"

namespace impl {

class Install : public InstallImpl {
 public:
  Install(std::weak_ptr<IInstallNotify> notify, param::GlobalConfig& config,
          config_table::DeviceIdSource device_id);
  ~Install() override;

  int Run() override;
  void Stop() override;
  void Pause() override;
  void Resume() override;

  // The component list of this run, filtered; true at once when it is known already.
  bool RequestCompInfo();
  // Every archive is present with its MD5; bad archives are deleted.
  bool CheckComponentCache();
  // Downloads every archive that is not present, checking each one's MD5.
  bool Download();

  const std::vector<data::Component>& components() const { return components_; }

 private:
  int DownloadStage();
  int InstallStage();
  int BadExit(std::string_view message);
  std::optional<data::ClientUpdateInfo> LoadStoredList();
  bool AcceptList(const data::ClientUpdateInfo& info);
  void AskDownloaderToStop();

  bool DoDownload(const std::string& archive, const data::Component& component);
  kavro::Result DownloadWithRetry(const std::string& archive, const data::Component& component);
  void OnEngineProgress(int64_t total, int64_t downloaded, const data::Component& component);
  void OnEngineSpeed(int64_t bytes);
  void NotifyProgress(double percent, uint64_t size, int32_t type);
  void ReportToStore(std::string_view text, double percent = 0, std::string_view completed = {},
                     std::string_view total = {});

  param::GlobalConfig& config_;
  std::atomic<uint64_t> total_bytes_{0};  // read by the engine's progress thread
  std::atomic<uint64_t> done_bytes_{0};
  bool list_from_database_ = false;
  std::atomic<bool> pause_pending_{false};
  oem::OemTable database_;
  std::optional<std::string> experiment_id_;

  std::mutex engine_mutex_;  // guards engine_ and run_ against Stop/Pause/Resume
  std::unique_ptr<kavro::Kavro> engine_;
  std::shared_future<kavro::Result> run_;

  // Per archive download.
  std::atomic<double> progress_bonus_{0};
  std::atomic<bool> restart_{false};
  StallWatchdog watchdog_;
  // Read once: the progress callbacks (many per second from the fallback) only compare with it.
  const int64_t progress_interval_ticks_;
  std::mutex throttle_mutex_;
  std::optional<int64_t> last_progress_ticks_;
};

// A component stays unless full_install: type 1; types 2 and 3 with engine_type 1; type 4 with
// engine_type 2 or client_type 4.
bool KeepComponent(const data::Component& component, int32_t engine_type, int32_t client_type);

}  // namespace impl
