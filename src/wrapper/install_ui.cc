/*
 * Connects a job that reports from other threads with a window handled on its UI thread. The
 * Notify methods post copies as custom messages, and HandleCustomMessage unpacks them on the UI
 * thread and calls the matching handler. A close passes through OnClose, which may refuse it, ask
 * the user or let it through. Exit ends the job and closes the window, moving itself to the UI
 * thread when called elsewhere.
 */
#include "wrapper/install_ui.h"

#include <fmt/format.h>

#include <functional>

#include "log/logger.h"
#include "platform/process.h"
#include "report/installer_report.h"
#include "settings/settings.h"
#include "wrapper/message_boxes.h"

namespace wrapper {

InstallUI::InstallUI(param::GlobalConfig& config)
    : InstallWrapper(config),
      display_name_(ProductDisplayName()),
      group_(tool::DefaultFeedbackGroupInfo()) {}

InstallUI::~InstallUI() = default;

void InstallUI::NotifyInstallStatus(const impl::InstallStatus& status) {
  PostMessage(kMsgInstallStatus, status);
}

void InstallUI::NotifyAppInstallState(const impl::InstallerAppInstallState& state) {
  PostMessage(kMsgAppInstallState, state);
}

void InstallUI::HandleCustomMessage(uint32_t message, std::any& data, bool& handled) {
  // The cast must name exactly the type that was posted with this message; a mismatch throws
  // std::bad_any_cast.
  if (message == kMsgInstallStatus) {
    HandleInstallStatus(std::any_cast<impl::InstallStatus&>(data));
  } else if (message == kMsgAppInstallState) {
    HandleAppInstallState(std::any_cast<impl::InstallerAppInstallState&>(data));
  } else if (message == kMsgRunOnUi) {
    std::any_cast<std::function<void()>&>(data)();
  }
  (void)handled;  // left unset: reported as not handled by the kit
}

// Until this runs the pointers are null, and the close and agreement code skips the controls it
// tests.
void InstallUI::FindCommonControls() {
  main_card_ = pm_.FindControl<ui_kit::CContainerUI>("main_card");
  close_btn_ = pm_.FindControl<ui_kit::CButtonUI>("close_btn");
  install_start_card_ = pm_.FindControl<ui_kit::CContainerUI>(kStartCard);
  authorize_option_ = pm_.FindControl<ui_kit::COptionUI>("authorize_option");
  agreement_label_ = pm_.FindControl<ui_kit::CButtonUI>("agreement_label");
  policy_label_ = pm_.FindControl<ui_kit::CButtonUI>("policy_label");
  installing_card_ = pm_.FindControl<ui_kit::CContainerUI>(kInstallingCard);
  installing_precent_label_ = pm_.FindControl<ui_kit::CLabelUI>("installing_precent_label");
  installing_progress_ = pm_.FindControl<ui_kit::CProgressUI>("installing_progress");
}

void InstallUI::BringToForeground() {
  ShowWindow(true);
  BringToFront();
}

bool InstallUI::OnClose() {
  // The order matters: a blocked window neither reports the click nor asks, and a requested exit
  // closes without a question.
  if (closing_blocked_) return false;
  if (exit_requested_) return true;
  report::ReportClick(current_card_, "close_btn");
  if (!ConfirmQuit(current_card_)) return false;
  Exit();
  return true;
}

void InstallUI::Exit() {
  if (!OnUiThread()) {
    // The store's stop arrives on the IPC thread: the job stops now; hiding, closing and the
    // card's report are the UI thread's, which runs Exit again.
    exit_requested_ = true;
    if (job_) job_->Stop();
    // The task must be wrapped in std::function, since a bare lambda would be stored under its own
    // type and fail the cast in HandleCustomMessage. It captures this, so the window has to
    // outlive the queued message.
    if (PostMessage(kMsgRunOnUi, std::function<void()>([this] { Exit(); }))) return;
    InstallWrapper::Exit();  // the window is gone: only the job is left to end
    return;
  }
  ShowWindow(false);
  InstallWrapper::Exit();
  // The object must survive Close, because the report after it still reads members.
  Close(0);
  report::ReportCardElements(false, current_card_, auto_install_);
}

bool InstallUI::ConfirmQuit(const std::string& source_card) {
  std::string name = "LumacorCorvane";
  // With no priority, or 0, the fixed name is used. Otherwise the configured name is shown, or the
  // product's own display name if that one is empty.
  if (config_.install_priority.value_or(0) != 0) {
    name = config_.display_name.value_or("");
    if (name.empty()) name = display_name_;
  }
  int code = TinyMessageBox::Show(this, "quit_install_card", source_card, "退出安装",
                                  fmt::format("确定要退出安装{}程序吗？", name), FeedbackGroup(),
                                  "退出", "取消");
  // Any other result counts as a refusal and keeps the window open.
  return code == kBoxConfirm;
}

void InstallUI::SetCloseBlocked(bool blocked) {
  if (close_btn_) {
    close_btn_->SetVisible(!blocked);
    close_btn_->SetEnabled(!blocked);
  }
  closing_blocked_ = blocked;
  // Armed at the first block alone: neither unblocking nor the timer's end clears the flag here.
  // Three components give 60000 ms, after which the button returns even if the job is still
  // running.
  if (blocked && !close_timer_armed_ && close_btn_) {
    close_timer_armed_ = true;
    pm_.SetTimer(close_btn_, kCloseTimerId, static_cast<uint32_t>(20000 * JobComponentCount()));
  }
}

bool InstallUI::HandleCommonNotify(const ui_kit::TNotifyUI& msg) {
  if (msg.sType == "timer") {
    // Other timers are left to the caller, which sees false.
    if (msg.wParam != kCloseTimerId || msg.pSender != close_btn_) return false;
    UnblockClose();
    // Window timers repeat until killed; this one is meant to fire once.
    pm_.KillTimer(close_btn_, kCloseTimerId);
    return true;
  }
  if (msg.sType != "click") return false;
  const std::string& name = msg.pSender->GetName();
  if (name == "close_btn") {
    Close(0);  // the close rules of OnClose decide
    return true;
  }
  return HandleAgreementClick(name);
}

void InstallUI::UnblockClose() {
  if (close_btn_) {
    close_btn_->SetVisible(true);
    close_btn_->SetEnabled(true);
  }
  closing_blocked_ = false;
}

uint64_t InstallUI::JobComponentCount() const {
  // A count of 0 would make the unblock timer's period 0 ms.
  if (!job_) return 1;  // no job: one period
  return job_->ComponentCount();
}

bool InstallUI::HandleAgreementClick(const std::string& name) {
  if (name == "authorize_option" && authorize_option_) {
    const bool accepted = !authorize_option_->IsSelected();  // the kit toggles after notifying
    // The configuration, the install button and the report all take the same new value, so they
    // agree with what the option will show after the toggle.
    config_.agreement_accepted = accepted;
    SetInstallButtonEnabled(accepted);
    report::ReportClick(kStartCard, "authorize_option", report::Setup(accepted));
    return true;
  }
  if (name == "agreement_label" || name == "policy_label") {
    report::ReportClick(kStartCard, "terms_label");
    // Read at each click, so the page opened follows the settings in force at that moment.
    tool::Settings settings = tool::CurrentSettings();
    platform::ShellOpen(name == "agreement_label" ? settings.terms_page : settings.privacy_page);
    return true;
  }
  return false;
}

void InstallUI::StyleInstallButton(ui_kit::CButtonUI& button, bool enabled, const char* normal,
                                   const char* hover, const char* disabled) {
  button.SetEnabled(enabled);
  // The disabled picture also replaces the normal, hover and pushed ones, so the button looks the
  // same under the mouse; when enabled, the hover picture serves for pushed too.
  button.SetNormalImage(enabled ? normal : disabled);
  button.SetHotImage(enabled ? hover : disabled);
  button.SetPushedImage(enabled ? hover : disabled);
  button.SetDisabledImage(disabled);
  button.SetTextColor(enabled ? 0xffffffff : 0xffa9a9a9);
}

tool::FeedbackGroupInfo InstallUI::FeedbackGroup() {
  std::lock_guard lock(group_mutex_);
  // Returns a copy made under the lock, so the caller can read it while another thread sets a new
  // group.
  return group_;
}

void InstallUI::SetFeedbackGroup(const tool::FeedbackGroupInfo& group) {
  std::lock_guard lock(group_mutex_);
  group_ = group;
}

}  // namespace wrapper
