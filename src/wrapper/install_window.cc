/*
 * Drives one install through a window of cards: start, custom options, installing and complete.
 * Exec creates the window and either begins at once or waits for a click; StartInstall then copies
 * the controls into the config and starts the job thread. Job and app states come back through
 * HandleInstallStatus and HandleAppInstallState, which update the label and the bar until
 * SwitchCard reaches the complete card and FinishInstall creates links, may start the store and
 * exits. current_card_ decides which transition, report or button style applies. Side threads hand
 * over their results through a mutex-guarded struct, the poster or an atomic flag, and leave the
 * controls to the UI thread.
 */
#include "wrapper/install_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "env/disk_facts.h"
#include "feedback/feedback.h"
#include "http/curl_http.h"
#include "http/win_http.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win_path.h"
#include "report/installer_report.h"
#include "settings/settings.h"
#include "state/product_paths.h"
#include "store_launch/launch_market.h"
#include "tasks/background_tasks.h"
#include "ui_kit/attribute_values.h"
#include "ui_kit/ui_kit.h"
#include "wrapper/install_texts.h"
#include "wrapper/message_boxes.h"

namespace wrapper {
namespace {

constexpr char kStoreExe[] = "ZenvoraStore.exe";
// Must stay a string that ParseColor accepts, because HandleInstallStatus dereferences the parsed
// result directly.
constexpr char kFailureColor[] = "ffff0055";

bool StoreRunning() {
  for (const platform::ProcessEntry& p : platform::ListProcesses())
    if (platform::EqualsNoCase(p.exe_file, kStoreExe)) return true;
  return false;
}

}  // namespace

InstallWindow::InstallWindow(param::GlobalConfig& config) : InstallUI(config) {
  poster_ = MakePoster();
  // Share of the progress bar that belongs to this job's download. With a nonzero priority a
  // finished download stands at 100 * 0.18 = 18; with 0 or an unset priority it fills the bar to
  // 100. AppDownloadPercent is given the same weight later.
  download_weight_ = config_.install_priority.value_or(0) != 0 ? 0.18 : 1.0;
  // The feedback group's configuration arrives on its own thread; the label shows the built-in
  // group until then. The thread reaches the window only through the poster, once the window is
  // up (InitWindow shows what came before), and the configuration not at all.
  tool::RunTracked([shared = shared_, post = poster_, error_code = config_.error_code] {
    // Fetched before the lock is taken, so a slow answer can't hold up InitWindow at the mutex.
    tool::FeedbackGroupInfo group = tool::FetchXWGroupCfg(error_code);
    {
      std::lock_guard lock(shared->mutex);
      shared->fetched_group = group;
      // InitWindow has not run its locked step yet and will find the stored group there, so
      // posting now would be too early.
      if (!shared->ui_ready) return;
    }
    post(kMsgFeedbackLabel, group);
  });
  if (!config_.carousel_items.empty()) {
    // The thread fills the items in place through this reference, so the config must outlive it
    // and the vector must not be resized while it runs.
    tool::RunTracked([&config = config_] { DownloadCarousel(config); });
  }
}

InstallWindow::~InstallWindow() = default;

void InstallWindow::InitWindow() {
  // Looks up the controls once and keeps plain pointers. A control that the layout lacks stays
  // null, which is why the uses below and in the other methods test the pointer first.
  FindCommonControls();
  auto button = [&](const char* name) { return pm_.FindControl<ui_kit::CButtonUI>(name); };
  auto container = [&](const char* name) { return pm_.FindControl<ui_kit::CContainerUI>(name); };
  auto option = [&](const char* name) { return pm_.FindControl<ui_kit::COptionUI>(name); };
  mini_btn_ = button("mini_btn");
  display_card_ = container("display_card");
  main_display_card_ = container("main_display_card");
  main_logo_card_ = container("main_logo_card");
  app_logo_card_ = container("app_logo_card");
  app_install_name_label_ = pm_.FindControl<ui_kit::CLabelUI>("app_install_name_label");
  app_install_tips_label_ = pm_.FindControl<ui_kit::CLabelUI>("app_install_tips_label");
  installing_display_card_ = container("installing_display_card");
  for (int i = 0; i < 4; ++i) carousel_btn_[i] = button(fmt::format("carousel_{}_btn", i).c_str());
  install_btn_ = button("install_btn");
  expand_btn_ = button("expand_btn");
  expand_label_ = button("expand_label");
  custom_install_card_ = container(kCustomCard);
  install_path_edit_ = pm_.FindControl<ui_kit::CEditUI>("install_path_edit");
  browse_btn_ = button("browse_btn");
  start_menu_option_ = option("start_menu_option");
  desktop_link_option_ = option("desktop_link_option");
  auto_start_option_ = option("auto_start_option");
  feedback_icon_ = button("feedback_icon");
  feedback_label_ = button("feedback_label");
  install_complete_card_ = pm_.FindControl(kCompleteCard);  // not in the layout: a card id only
  complete_btn_ = button("complete_btn");

  if (auto* tag = pm_.FindControl("title_tag_label")) tag->SetVisible(false);
  if (auto* tag = pm_.FindControl("main_logo_tag_label")) tag->SetVisible(false);
  if (mini_btn_) mini_btn_->SetPadding({498, 16, 0, 0});
  if (install_path_edit_) install_path_edit_->SetText(config_.install_directory);
  // The three link and autostart settings must already hold a value here, since value() is called
  // without a fallback.
  if (start_menu_option_)
    start_menu_option_->Selected(config_.create_start_menu_link.value() != 0, false);
  if (desktop_link_option_)
    desktop_link_option_->Selected(config_.create_desktop_link.value() != 0, false);
  if (auto_start_option_)
    auto_start_option_->Selected(config_.auto_start_market.value() != 0, false);
  // The label's own text serves as the pattern and has to be saved before ShowFeedbackLabel
  // overwrites it; a second group could not be inserted into text that has already been formatted.
  if (feedback_label_) feedback_template_ = feedback_label_->GetText();
  std::optional<tool::FeedbackGroupInfo> fetched;
  {
    // Raising the flag and taking the stored group in one locked step leaves no gap: a fetch that
    // finished earlier is shown below, and a later one sees ui_ready and posts its group instead.
    std::lock_guard lock(shared_->mutex);
    shared_->ui_ready = true;
    fetched = shared_->fetched_group;
  }
  if (fetched) SetFeedbackGroup(*fetched);
  ShowFeedbackLabel();
}

void InstallWindow::ShowFeedbackLabel() {
  if (feedback_label_)
    feedback_label_->SetText(FormatTemplate(feedback_template_, FeedbackGroup().group_number));
}

void InstallWindow::HandleCustomMessage(uint32_t message, std::any& data, bool& handled) {
  if (message == kMsgFeedbackLabel) {
    // The pointer form of any_cast gives null for a payload of another type, so the current group
    // is then kept and the label is just written again.
    if (auto* group = std::any_cast<tool::FeedbackGroupInfo>(&data)) SetFeedbackGroup(*group);
    ShowFeedbackLabel();
    return;
  }
  InstallUI::HandleCustomMessage(message, data, handled);
}

void InstallWindow::Exec() {
  if (!Create(nullptr, display_name_, 664, 480)) {
    ZLOG("window not created: {}", LastError());
    return;
  }
  CenterWindow();
  // An installed product skips the job and the modal loop. FinishInstall still creates the links,
  // starts the store if configured, and exits.
  if (config_.IsProductInstalled()) {
    ZLOG("zenvora already install");
    FinishInstall();
    return;
  }
  // Set before StartInstall and SetInstallButtonEnabled run: the first passes it to SwitchCard as
  // the card to leave, and the second does nothing unless it names the start or custom card.
  current_card_ = kStartCard;
  auto_install_ = config_.install_mode.value() == 1;
  report::ReportCardElements(true, kStartCard, auto_install_);
  if (config_.install_mode.value() == 1) {
    StartInstall();
  } else {
    SetupLogoCard();
    SetInstallButtonEnabled(false);
    if (install_start_card_) install_start_card_->SetVisible(true);
    if (custom_install_card_) custom_install_card_->SetVisible(false);
  }
  BringToForeground();
  ShowModal();
}

// Shows exactly one of the two logo cards. App mode alone is not enough: when the SDK started the
// installer, the main logo is shown. SetInstallButtonEnabled uses the same condition to choose its
// images, so the two tests must stay alike.
void InstallWindow::SetupLogoCard() {
  const bool app = config_.IsAppMode() && !config_.IsStartedBySdk();
  if (main_logo_card_) main_logo_card_->SetVisible(!app);
  if (app_logo_card_) app_logo_card_->SetVisible(app);
  if (!app) return;
  if (app_install_name_label_) app_install_name_label_->SetText(display_name_);
  if (app_install_tips_label_)
    app_install_tips_label_->SetText(
        fmt::format("安装{}，在电脑端使用{}", "LumacorCorvane", display_name_));
}

void InstallWindow::SetInstallButtonEnabled(bool enabled) {
  // Once the installing card is current, a late call can't enable the button again and so can't
  // offer a second start.
  if (!install_btn_ || (current_card_ != kStartCard && current_card_ != kCustomCard)) return;
  const bool app = config_.IsAppMode() && !config_.IsStartedBySdk();
  StyleInstallButton(*install_btn_, enabled,
                     app ? "img/main_app_btn_normal.png" : "img/main_btn_normal.png",
                     app ? "img/main_app_btn_hover.png" : "img/main_btn_hover.png",
                     app ? "img/main_app_btn_disable.png" : "img/main_btn_disable.png");
  if (app) install_btn_->SetTextPadding({25, 0, 0, 0});
}

void InstallWindow::Notify(ui_kit::TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::string& name = msg.pSender->GetName();
  // The base class sees each message first, and one it handles never reaches the branches below.
  if (HandleCommonNotify(msg)) return;
  if (msg.sType == "timer") {
    // Both the sender and the id must match. The index is passed on without a limit, because
    // ShowCarouselImage wraps it: 3 + 1 becomes 0.
    if (msg.pSender == installing_card_ && msg.wParam == kCarouselTimerId)
      ShowCarouselImage(carousel_index_ + 1);
    return;
  }
  if (msg.sType != "click") return;
  if (name == "mini_btn") {
    report::ReportClick(current_card_, "mini_btn");
    Minimize();
  } else if (name == "expand_btn" || name == "expand_label") {
    report::ReportClick(kStartCard, "expand_btn");
    SwitchCard(current_card_, current_card_ == kStartCard ? kCustomCard : kStartCard, false);
  } else if (name == "start_menu_option" || name == "desktop_link_option" ||
             name == "auto_start_option") {
    // The negated state is recorded: an option that reads as unselected at the click is stored as
    // 1. StartInstall reads the options again without negation, and those values are the ones the
    // job gets.
    const bool on = !static_cast<ui_kit::COptionUI*>(msg.pSender)->IsSelected();
    if (name == "start_menu_option") config_.create_start_menu_link = on ? 1 : 0;
    if (name == "auto_start_option") config_.auto_start_market = on ? 1 : 0;
    if (name == "desktop_link_option") {
      config_.create_desktop_link = on ? 1 : 0;
      // Lets CreateLinksAfterInstall tell a user who switched the link off from a setting that was
      // 0 all along; only the former is remembered with a mark.
      config_.desktop_link_touched = true;
    }
    report::ReportClick(kCustomCard, name, report::Setup(on));
  } else if (name == "browse_btn") {
    ChooseInstallFolder();
  } else if (name == "install_btn") {
    // Disabled before the install starts, so a second click can't enter StartInstall again.
    install_btn_->SetEnabled(false);
    StartInstall();
  } else if (name.starts_with("carousel_") && name.ends_with("_btn")) {
    // "carousel_" is nine characters long, so index 9 holds the digit: "carousel_2_btn" gives '2'
    // - '0' = 2. This works for one-digit numbers only.
    ShowCarouselImage(name[9] - '0');
  } else if (name == "feedback_icon" || name == "feedback_label") {
    FeedbackTipBox::Show(this, current_card_, FeedbackGroup());
    report::ReportClick(kInstallingCard, name);
  }
}

// Each supported pair of cards has its own branch, which changes only the controls that differ
// between the two, so `from` must be the card really on screen. Callers pass current_card_ itself
// by reference, so `from` changes the moment current_card_ is assigned; that assignment has to
// come after all the comparisons.
void InstallWindow::SwitchCard(const std::string& from, const std::string& to, bool automatic) {
  if (from == to) return;
  auto show = [](ui_kit::CControlUI* c, bool visible) {
    if (c) c->SetVisible(visible);
  };
  auto set_expand = [&](const char* normal, const char* hover) {
    if (!expand_btn_) return;
    expand_btn_->SetNormalImage(normal);
    expand_btn_->SetHotImage(hover);
    expand_btn_->SetPushedImage(hover);
  };
  auto enter_installing = [&] {
    show(main_display_card_, false);
    show(install_start_card_, false);
    show(installing_display_card_, true);
    show(installing_card_, true);
    ShowCarouselImage(-1);
    // Bound to the installing card, which Notify checks on each tick, and stopped again on the way
    // to the complete card.
    if (installing_card_) pm_.SetTimer(installing_card_, kCarouselTimerId, kCarouselIntervalMs);
    // Reported on both routes into the installing card. Opening the custom card neither hides the
    // start card nor reports it as left, so coming from the custom card ends both.
    report::ReportCardElements(false, kStartCard, automatic);
    report::ReportCardElements(true, kInstallingCard, automatic);
  };
  if (from == kStartCard && to == kCustomCard) {
    // The custom card needs 100 more units of height. The way back to the start card and the way
    // to the installing card both restore 480 together with the main background.
    ResizeClient(664, 580);
    if (main_card_) main_card_->SetBkImage("img/bkg_custom_install.png");
    set_expand("img/expand_up_btn_normal.png", "img/expand_up_btn_hover.png");
    show(custom_install_card_, true);
    report::ReportCardElements(true, kCustomCard, automatic);
  } else if (from == kCustomCard && to == kStartCard) {
    ResizeClient(664, 480);
    if (main_card_) main_card_->SetBkImage("img/bkg_main.png");
    set_expand("img/expand_down_btn_normal.png", "img/expand_down_btn_hover.png");
    show(install_start_card_, true);
    show(custom_install_card_, false);
    report::ReportCardElements(false, kCustomCard, automatic);
  } else if (from == kStartCard && to == kInstallingCard) {
    enter_installing();
  } else if (from == kCustomCard && to == kInstallingCard) {
    enter_installing();
    ResizeClient(664, 480);
    if (main_card_) main_card_->SetBkImage("img/bkg_main.png");
    show(custom_install_card_, false);
    report::ReportCardElements(false, kCustomCard, automatic);
  } else if (from == kInstallingCard && to == kCompleteCard) {
    if (installing_card_) pm_.KillTimer(installing_card_, kCarouselTimerId);
    report::ReportCardElements(false, kInstallingCard, automatic);
    // Updated before FinishInstall, which ends in Exit; the return then keeps the common tail from
    // running after that.
    current_card_ = to;
    auto_install_ = false;
    FinishInstall();
    return;
  }
  current_card_ = to;
  auto_install_ = false;
}

void InstallWindow::StartInstall() {
  SwitchCard(current_card_, kInstallingCard, config_.install_mode.value() == 1);
  // The controls are copied into the config before StartJobThread, because from then on the job
  // runs on its own thread. An option missing from the layout counts as switched off.
  if (install_path_edit_) config_.install_directory = install_path_edit_->GetText();
  config_.create_desktop_link = desktop_link_option_ && desktop_link_option_->IsSelected() ? 1 : 0;
  config_.create_start_menu_link = start_menu_option_ && start_menu_option_->IsSelected() ? 1 : 0;
  config_.auto_start_market = auto_start_option_ && auto_start_option_->IsSelected() ? 1 : 0;
  StartJobThread();
  report::ReportClick(
      kStartCard, "install_btn",
      {{"setup_create_start_menu_link",
        config_.create_start_menu_link.value() ? "enable" : "disable"},
       {"setup_auto_start_market", config_.auto_start_market.value() ? "enable" : "disable"}});
}

void InstallWindow::HandleInstallStatus(const impl::InstallStatus& status) {
  // Scales the job's progress to its share of the bar: 50 with a weight of 0.18 gives 9. A status
  // without progress counts as 0.
  const double p = status.progress.value_or(0.0) * download_weight_;
  const std::string name = ComponentName(status.component_type);
  switch (status.status) {
    case impl::kJobDownloading:
      if (installing_precent_label_) installing_precent_label_->SetText(DownloadingText(p, name));
      if (auto bar = ProgressBarValue(p); bar && installing_progress_)
        installing_progress_->SetValue(*bar);
      break;
    case impl::kJobInstallBegins:
      // Closing stays blocked from here until the job reports installed, finished, failed or
      // stopped. Each of those cases has to unblock it, or the window could no longer be closed.
      SetCloseBlocked(true);
      break;
    case impl::kJobInstallingComponent:
      if (installing_precent_label_) installing_precent_label_->SetText(InstallingText(name));
      // Puts the bar at the end of the download share, 18 or 100 depending on the weight, even if
      // the last download status came in below that.
      if (auto bar = ProgressBarValue(100.0 * download_weight_); bar && installing_progress_)
        installing_progress_->SetValue(*bar);
      break;
    case impl::kJobInstalled:
      UnblockClose();
      break;
    case impl::kJobFinished:
      UnblockClose();
      // In app mode with priority 1 the work goes on after this job: the installing card stays up,
      // app states drive it from here, and the watchdog completes the install if the store goes
      // away. Otherwise the job's end is the install's end.
      if (config_.IsAppMode() && config_.install_priority.value_or(0) == 1) {
        launch_market::LaunchInstallAndNotice(config_.channel_id.value(), config_.app_id.value(),
                                              config_.app_type.value(),
                                              launch_market::GetApkChannel());
        StartStoreWatchdog();
      } else {
        SwitchCard(current_card_, kCompleteCard, false);
      }
      break;
    case impl::kJobFailed:
    case impl::kJobStopped:
      UnblockClose();
      if (installing_precent_label_) {
        installing_precent_label_->SetText(FailureText(config_.error_code));
        installing_precent_label_->SetTextColor(*ui_kit::ParseColor(kFailureColor));
      }
      report::ReportInstallError();
      break;
    default:
      break;
  }
}

void InstallWindow::StartStoreWatchdog() {
  // Tracked: at shutdown it ends instead of watching past the window's end.
  tool::RunTracked([post = poster_, &config = config_, this] {
    const auto pause = tool::CurrentSettings().store_watch_pause;
    if (tool::SleepUnlessStopping(pause)) return;
    // One pause has passed before the loop and another passes before the first look, so the store
    // has two pauses to appear in the process list before its absence counts as an exit.
    do {
      if (tool::SleepUnlessStopping(pause)) return;
    } while (StoreRunning());
    // SwitchCard touches controls, so it is posted to run on the UI thread. Naming the type
    // std::function<void()> gives the payload a type the receiver can ask for, which a bare lambda
    // would not.
    std::function<void()> finish = [this, &config] {
      config.install_priority = 0;
      // If an app state has already completed the install, both cards are equal and SwitchCard
      // returns at once, so completion does not run twice.
      SwitchCard(current_card_, kCompleteCard, false);
    };
    post(kMsgRunOnUi, finish);
  });
}

// Maps the store's state names to the window. Success and failure both lead to the complete card,
// while pause, removal and store exit close the window without going through FinishInstall here. A
// name not listed changes nothing.
void InstallWindow::HandleAppInstallState(const impl::InstallerAppInstallState& state) {
  const std::string name = state.is_installing_engine ? "虚拟化组件" : display_name_;
  const std::string& s = state.state;
  if (s == "app_downloading") {
    const double percent = AppDownloadPercent(state.progress, download_weight_);
    if (installing_precent_label_)
      installing_precent_label_->SetText(DownloadingText(percent, name));
    if (auto bar = ProgressBarValue(percent); bar && installing_progress_)
      installing_progress_->SetValue(*bar);
  } else if (s == "app_download_complete") {
    if (installing_precent_label_)
      installing_precent_label_->SetText(config_.app_type.value() == 1
                                             ? "正在启动虚拟化组件，请稍后..."
                                             : DownloadingText(100.0, name));
  } else if (s == "app_download_error" || s == "app_install_error") {
    // Cleared first, because SwitchCard runs through FinishInstall, with its links and store
    // start, before it returns.
    config_.install_priority = 0;
    SwitchCard(current_card_, kCompleteCard, false);
  } else if (s == "app_install_start" || s == "app_installing") {
    if (installing_precent_label_) installing_precent_label_->SetText(InstallingText(name));
  } else if (s == "app_install_complete") {
    SwitchCard(current_card_, kCompleteCard, false);
  } else if (s == "app_download_pause" || s == "app_download_removed" ||
             s == "zenvora_store_exit") {
    Close(0);
  }
}

void InstallWindow::ShowCarouselImage(int n) {
  const bool first = n < 0;  // entering the installing card: the indicators stay as they are
  if (first) n = 0;
  n %= 4;
  if (!first) {
    // carousel_index_ still names the old picture here. The old indicator is switched off before
    // the new one is switched on, so choosing the current picture again leaves its indicator lit.
    if (carousel_btn_[carousel_index_])
      carousel_btn_[carousel_index_]->SetNormalImage("img/carousel_disable_btn.png");
    if (carousel_btn_[n]) carousel_btn_[n]->SetNormalImage("img/carousel_enable_btn.png");
  }
  const auto& items = config_.carousel_items;
  // Downloaded pictures are used only as a complete set: one item that is pending or failed, or an
  // empty list, keeps the built-in pictures.
  bool all_ready = !items.empty();
  for (const auto& item : items)
    all_ready =
        all_ready && std::atomic_ref<const bool>(item.ready).load(std::memory_order_acquire);
  std::string picture = fmt::format("img/carousel_{}.png", n);
  // With two items, positions 0 and 1 show downloads while 2 and 3 fall back to the built-in
  // pictures.
  if (all_ready && n < static_cast<int>(items.size())) {
    // A downloaded picture is a file of the machine: the kit reads it by its Windows path.
    picture = items[n].local_path;
  }
  if (display_card_) display_card_->SetBkImage(picture);
  carousel_index_ = n;
}

void InstallWindow::DownloadCarousel(param::GlobalConfig& config) {
  // The folder is named after channel and app: channel 5 without an app id gives "5_Zenvora". It
  // is emptied first, so pictures from an earlier run can't be taken for new ones.
  std::string folder =
      platform::JoinPath(state::ProductPaths::Get().TempFolder(state::kTempInstallResources),
                         fmt::format("{}_{}", config.channel_id.value_or(0),
                                     config.app_id.value_or("").empty() ? std::string("Zenvora")
                                                                        : config.app_id.value()));
  platform::RemoveTree(folder);
  platform::CreateDirectories(folder);
  for (size_t i = 0; i < config.carousel_items.size(); ++i) {
    param::CarouselItem& item = config.carousel_items[i];
    item.local_path = platform::JoinPath(folder, fmt::format("carousel_{}.png", i));
    platform::DeleteFile(item.local_path);
    tool::HttpResponse answer = tool::DownloadWithFallback(item.url, item.local_path);
    // An answer without an error counts only if the file is really there. The flag is stored last,
    // after local_path is final, since it is what allows the UI thread to read the path.
    const bool ok = !answer.Failed() && platform::PathExists(item.local_path);
    std::atomic_ref<bool>(item.ready).store(ok, std::memory_order_release);
  }
}

void InstallWindow::ChooseInstallFolder() {
  report::ReportClick(kCustomCard, "browse_btn");
  platform::ui::UiBackend* backend = ui_kit::Backend();
  if (!backend) return;
  std::optional<std::string> host = backend->BrowseForFolder(Native());
  // No folder was chosen, so the path in the edit stays as it was.
  if (!host) return;
  std::string chosen = platform::ToWindowsPath(*host);
  if (!platform::IsDirectory(chosen) && !platform::CreateDirectories(chosen)) return;
  // The product gets its own subfolder: choosing D:\Games puts D:\Games\Zenvora into the edit.
  std::string path = platform::JoinPath(chosen, "Zenvora");
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(chosen[0])));
  const bool in_range = letter >= 'A' && letter <= 'Z';
  // The range test comes first, so the volume checks only ever get a letter from A to Z; a network
  // path starts with a backslash and is turned down here. After the tip the edit keeps its
  // previous path.
  if (!in_range || env::IsUsbVolume(letter) || !env::IsNtfsOrRefs(letter)) {
    TinyMessageBox::Show(
        this, "removeable_tip_card", current_card_, "安装建议",
        fmt::format("该目录所在的{}盘是移动硬盘或者不是 NTFS "
                    "格式分区，可能会导致安装失败，建议选择其他硬盘分区（NTFS 格式且为本地硬盘）",
                    letter),
        FeedbackGroup(), "确定", "");
    return;
  }
  if (install_path_edit_) install_path_edit_->SetText(path);
  const char recommended = config_.recommended_drive;
  const auto& ssds = config_.solid_state_drives;
  // Only advice: the path has already been accepted above. A recommended drive of 0 means there is
  // none to suggest. With D recommended and C and D listed as solid state, choosing E brings the
  // tip and choosing C does not.
  if (recommended != 0 && recommended != letter &&
      std::find(ssds.begin(), ssds.end(), letter) == ssds.end()) {
    TinyMessageBox::Show(
        this, "install_ssd_tip_card", current_card_, "安装建议",
        fmt::format("该目录位于机械硬盘{}盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘{}"
                    "盘，以获得更流畅的体验",
                    letter, recommended),
        FeedbackGroup(), "确定", "");
  }
}

void InstallWindow::FinishInstall() {
  // Set here as well as in SwitchCard, because Exec calls this method directly for an installed
  // product.
  current_card_ = kCompleteCard;
  report::ReportCardElements(true, kCompleteCard, finish_at_once_);
  CreateLinksAfterInstall();
  // Completion does not wait for the user: the button's click is reported from here, and the code
  // goes straight on to the store and Exit.
  report::ReportClick(kCompleteCard, "complete_btn", {}, true);
  if (config_.pullup_type.value() != 0) PullUpStore();
  Exit();
}

}  // namespace wrapper
