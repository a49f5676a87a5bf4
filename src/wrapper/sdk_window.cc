/*
 * Drives one progress bar and one status label through two stages: the product's own install job,
 * then the store's work on the app. The constructor settles the app's name, icon and bar weight;
 * Exec shows the window and either waits for the confirm button or starts by itself. StartInstall
 * switches to the installing card, then runs the job when the product is missing or goes straight
 * to the store. Job reports come in through HandleInstallStatus, whose finish calls Complete to
 * launch the store; store reports come in through HandleAppInstallState, which closes the window
 * once the app is installed.
 */
#include "wrapper/sdk_window.h"

#include <fmt/format.h>

#include "http/curl_http.h"
#include "impl/registration.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/win_path.h"
#include "report/installer_report.h"
#include "requests/app_detail.h"
#include "state/product_paths.h"
#include "store_launch/launch_market.h"
#include "ui_kit/attribute_values.h"
#include "wrapper/install_texts.h"
#include "wrapper/message_boxes.h"

namespace wrapper {
namespace {

// App ids with this prefix skip the detail lookup in the constructor, so no name or icon is
// fetched for them.
constexpr char kSdkInstallPrefix[] = "com.pccrvsdk.install.";

}  // namespace

SdkWindow::SdkWindow(param::GlobalConfig& config) : InstallUI(config) {
  const std::string app_id = config_.app_id.value_or("");
  if (!app_id.empty() && !app_id.starts_with(kSdkInstallPrefix)) {
    // A failed lookup is not an error: the configured display name stays and the window goes
    // without an app icon.
    if (auto detail = tool::GetAppDetail(app_id)) {
      config_.display_name = detail->app_name;
      std::string icon = platform::JoinPath(
          state::ProductPaths::Get().TempFolder(state::kTempInstallResources), app_id + ".png");
      platform::CreateDirectories(platform::ParentPath(icon));
      tool::HttpResponse answer = tool::CurlDownload(detail->downloader_icon, icon);
      // The path is kept only when the download succeeded and the file is really there; InitWindow
      // takes an empty path as "leave the skin's image alone".
      if (!answer.Failed() && platform::PathExists(icon)) app_icon_path_ = icon;
    }
  }
  // The weight is fixed here, while the product may still be missing, because the job later
  // changes that answer. With 0.6 a job progress of 50 shows as 30 and a finished download as 60,
  // leaving the rest of the bar for the app; with 1.0 the job's progress is shown unscaled.
  download_weight_ =
      !config_.IsProductInstalled() && config_.install_priority.value_or(0) == 1 ? 0.6 : 1.0;
}

void SdkWindow::InitWindow() {
  FindCommonControls();
  // The control pointers are tested before each use, so a skin that lacks one of them loses that
  // text or picture but still works.
  title_label_ = pm_.FindControl<ui_kit::CLabelUI>("title_label");
  content_label_ = pm_.FindControl<ui_kit::CLabelUI>("content_label");
  app_label_ = pm_.FindControl<ui_kit::CLabelUI>("app_label");
  app_name_label_ = pm_.FindControl<ui_kit::CLabelUI>("app_name_label");
  cancel_btn_ = pm_.FindControl<ui_kit::CButtonUI>("cancel_btn");
  confirm_btn_ = pm_.FindControl<ui_kit::CButtonUI>("confirm_btn");
  if (title_label_) title_label_->SetText(fmt::format("是否安装【{}】", display_name_));
  if (content_label_)
    content_label_->SetText(
        fmt::format("电脑上运行【{}】需由{}提供移动应用引擎服务", display_name_, "LumacorCorvane"));
  if (app_name_label_) app_name_label_->SetText(display_name_);
  if (app_label_ && !app_icon_path_.empty()) app_label_->SetBkImage(app_icon_path_);
}

void SdkWindow::Exec() {
  if (!Create(nullptr, display_name_, 606, 412)) {
    ZLOG("window not created: {}", LastError());
    return;
  }
  CenterWindow();
  current_card_ = kStartCard;
  // The window waits for a click only when the product is missing and the install mode is not 1.
  // The mode must be set by now, since value() throws on an empty optional.
  if (!config_.IsProductInstalled() && config_.install_mode.value() != 1) {
    auto_install_ = false;
    report::ReportCardElements(true, kStartCard, false);
  } else {
    auto_install_ = true;
    report::ReportCardElements(true, kStartCard, true);
    // Has to come before ShowModal, which does not return until the window is closed.
    StartInstall(true);
  }
  BringToForeground();
  ShowModal();
}

void SdkWindow::SetInstallButtonEnabled(bool enabled) {
  if (!confirm_btn_) return;
  StyleInstallButton(*confirm_btn_, enabled, "img/sdk_confirm_btn_normal.png",
                     "img/sdk_confirm_btn_hover.png", "img/sdk_confirm_btn_disable.png");
}

void SdkWindow::Notify(ui_kit::TNotifyUI& msg) {
  if (!msg.pSender) return;
  // The shared handler goes first and returns true for what it has dealt with, so only clicks it
  // left over reach the names below.
  if (HandleCommonNotify(msg) || msg.sType != "click") return;
  const std::string& name = msg.pSender->GetName();
  if (name == "cancel_btn") {
    report::ReportClick(kStartCard, "cancel_btn");
    Exit();
  } else if (name == "confirm_btn") {
    StartInstall(false);
  }
}

// Reached from the confirm button and from Exec. Both report a click on the button; the
// `automatic` flag is what tells them apart.
void SdkWindow::StartInstall(bool automatic) {
  report::ReportClick(kStartCard, "confirm_btn", {}, automatic);
  report::ReportCardElements(false, kStartCard, automatic);
  current_card_ = kInstallingCard;
  auto_install_ = false;
  if (title_label_) title_label_->SetText(fmt::format("【{}】安装中", display_name_));
  if (content_label_)
    content_label_->SetText(fmt::format("移动应用引擎服务由{}提供", "LumacorCorvane"));
  if (install_start_card_) install_start_card_->SetVisible(false);
  if (installing_card_) installing_card_->SetVisible(true);
  report::ReportCardElements(true, kInstallingCard, false);
  // Without a job there are no install statuses to wait for, so an installed product goes to the
  // store at once.
  if (!config_.IsProductInstalled()) {
    StartJobThread();
  } else {
    LaunchStore();
  }
}

void SdkWindow::LaunchStore() { PullUpStore(); }

void SdkWindow::HandleInstallStatus(const impl::InstallStatus& status) {
  const double p = status.progress.value_or(0.0) * download_weight_;
  const std::string name = ComponentName(status.component_type);
  auto set_bar = [&](double value) {
    // ProgressBarValue may give no value; the bar then keeps its position.
    if (auto bar = ProgressBarValue(value); bar && installing_progress_)
      installing_progress_->SetValue(*bar);
  };
  switch (status.status) {
    case impl::kJobDownloading:
      if (installing_precent_label_) installing_precent_label_->SetText(DownloadingText(p, name));
      set_bar(p);
      // Remembered so that the component stage below leaves the bar where the download brought it.
      // Without a download, that stage moves the bar itself.
      download_seen_ = true;
      break;
    case impl::kJobInstallBegins:
      // Closing stays blocked until the job reports installed, finished, failed or stopped; each
      // of those cases must unblock it, or the user could not close the window.
      SetCloseBlocked(true);
      break;
    case impl::kJobInstallingComponent:
      if (installing_precent_label_) installing_precent_label_->SetText(InstallingText(name));
      if (!download_seen_) set_bar(p);
      break;
    case impl::kJobInstalled:
      UnblockClose();
      break;
    case impl::kJobFinished:
      UnblockClose();
      Complete(true);
      break;
    case impl::kJobFailed:
    case impl::kJobStopped:
      UnblockClose();
      ShowFailure();
      report::ReportInstallError();
      break;
    default:
      break;
  }
}

// `launch` is true when the job has finished and false when the store itself reported, because it
// is then already running. With install priority 1 the window stays open to follow the app; any
// other value closes it here.
void SdkWindow::Complete(bool launch) {
  impl::SetMark(impl::kSdkMark);
  if (launch) LaunchStore();
  CreateLinksAfterInstall();
  if (config_.install_priority.value() != 1) {
    report::ReportCardElements(false, kInstallingCard, false);
    Exit();
  }
}

// Changes only the label; the window stays open so that the message can be read.
void SdkWindow::ShowFailure() {
  if (!installing_precent_label_) return;
  installing_precent_label_->SetText("安装失败，请重新尝试下载");
  installing_precent_label_->SetTextColor(0xffff0055);
}

void SdkWindow::HandleAppInstallState(const impl::InstallerAppInstallState& state) {
  // The store may report on other apps too; those reports must not move this window.
  if (state.app_id != config_.app_id.value_or("")) return;
  std::string name = display_name_;
  if (state.is_installing_engine) {
    // While an engine is being installed, its component name replaces the app's name in the texts.
    // A missing type counts as 0 and so gets the second name.
    const int32_t type = state.app_type.value_or(0);
    name = type == 2 || type == 3 ? "Pellin小程序组件" : "虚拟化组件";
  }
  auto set_bar = [&](double value) {
    if (auto bar = ProgressBarValue(value); bar && installing_progress_)
      installing_progress_->SetValue(*bar);
  };
  auto set_text = [&](const std::string& text) {
    if (installing_precent_label_) installing_precent_label_->SetText(text);
  };
  const std::string& s = state.state;
  if (s == "app_downloading") {
    const double percent = AppDownloadPercent(state.progress, download_weight_);
    set_text(DownloadingText(percent, name));
    set_bar(percent);
  } else if (s == "app_download_complete") {
    set_text(config_.app_type.value_or(0) == 1 ? "正在启动虚拟化组件，请稍后..."
                                               : InstallingText(name));
    // For this engine the finished download is the end of the wait: the bar is filled and the
    // window completes without launching the store again.
    if (state.engine_name.value_or("") == "PellinApp") {
      set_bar(100);
      Complete(false);
    }
  } else if (s == "app_install_start" || s == "app_installing") {
    set_text(InstallingText(name));
    // The install stage shows no progress of its own, so the bar is simply full.
    set_bar(100);
  } else if (s == "app_install_complete") {
    report::ReportCardElements(false, kInstallingCard, false);
    Exit();
  } else if (s == "app_download_error" || s == "app_install_error" || s == "app_download_pause" ||
             s == "app_download_removed" || s == "zenvora_store_exit") {
    // A failed install is a failure too: without it the window would say "installing" for ever.
    ShowFailure();
  }
}

}  // namespace wrapper
