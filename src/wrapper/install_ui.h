// What the main window and the app-install window share: the kit window with its common controls,
// the job's statuses and the store's app states posted to the UI thread (messages 1040 and 1041
// with heap copies), the agreement row, the close rules (blocked while installing, the unblock
// timer, the quit confirmation) and Exit.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "feedback/feedback.h"
#include "ui_kit/window_impl_base.h"
#include "wrapper/install_wrapper.h"

namespace wrapper {

inline constexpr uint32_t kMsgInstallStatus = 1040;
inline constexpr uint32_t kMsgAppInstallState = 1041;
inline constexpr uint32_t kMsgFeedbackLabel = 1042;
// A task for the UI thread from one of the window's threads (the store watchdog).
inline constexpr uint32_t kMsgRunOnUi = 1043;

inline constexpr char kStartCard[] = "install_start_card";
inline constexpr char kCustomCard[] = "custom_install_card";
inline constexpr char kInstallingCard[] = "installing_card";
inline constexpr char kCompleteCard[] = "install_complete_card";

class InstallUI : public ui_kit::WindowImplBase, public InstallWrapper {
 public:
  explicit InstallUI(param::GlobalConfig& config);
  ~InstallUI() override;

  // Any thread: a heap copy goes to the UI thread.
  void NotifyInstallStatus(const impl::InstallStatus& status) override;
  void NotifyAppInstallState(const impl::InstallerAppInstallState& state) override;
  // From the UI thread: hides the window, ends the job and closes. From any other thread (the
  // store's stop): stops the job at once and posts the rest to the UI thread.
  void Exit() override;

  void HandleCustomMessage(uint32_t message, std::any& data, bool& handled) override;
  bool OnClose() override;

  const std::string& CurrentCard() const { return current_card_; }
  double DownloadWeight() const { return download_weight_; }
  bool ClosingBlocked() const { return closing_blocked_; }
  tool::FeedbackGroupInfo FeedbackGroup();

 protected:
  // Looks up the common controls (init-window).
  void FindCommonControls();
  // Shows the window and puts it in front of the others.
  void BringToForeground();
  void SetCloseBlocked(bool blocked);
  // Statuses 7, 8, 100, 101: the close button is back.
  void UnblockClose();
  bool ConfirmQuit(const std::string& source_card);
  // What both windows do with a notification: the close-unblock timer, the agreement row, the
  // close button. True when it was one of those.
  bool HandleCommonNotify(const ui_kit::TNotifyUI& msg);
  virtual void SetInstallButtonEnabled(bool enabled) = 0;
  void SetFeedbackGroup(const tool::FeedbackGroupInfo& group);
  // An install button's look: its pictures and text colour when enabled, one picture when not.
  static void StyleInstallButton(ui_kit::CButtonUI& button, bool enabled, const char* normal,
                                 const char* hover, const char* disabled);
  // The component count of the job, 0 without a job.
  uint64_t JobComponentCount() const;
  // The close-unblock timer, on "close_btn"; 20000 ms per component of the job.
  static constexpr uint64_t kCloseTimerId = 101010;

  std::string current_card_;
  bool auto_install_ = false;
  std::string display_name_;
  double download_weight_ = 1.0;
  bool closing_blocked_ = false;
  bool close_timer_armed_ = false;

  ui_kit::CContainerUI* main_card_ = nullptr;
  ui_kit::CButtonUI* close_btn_ = nullptr;
  ui_kit::CContainerUI* install_start_card_ = nullptr;
  ui_kit::COptionUI* authorize_option_ = nullptr;
  ui_kit::CButtonUI* agreement_label_ = nullptr;
  ui_kit::CButtonUI* policy_label_ = nullptr;
  ui_kit::CContainerUI* installing_card_ = nullptr;
  ui_kit::CLabelUI* installing_precent_label_ = nullptr;
  ui_kit::CProgressUI* installing_progress_ = nullptr;

 private:
  // The agreement option and the terms and privacy links; true when `name` was one of them.
  bool HandleAgreementClick(const std::string& name);

  std::mutex group_mutex_;
  tool::FeedbackGroupInfo group_;
};

}  // namespace wrapper
