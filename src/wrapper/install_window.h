// The main install window: the start card with the agreement row, the custom-install card (folder,
// shortcuts, autostart), the installing card with progress texts and the carousel, and completion,
// which hands over to the store. Failures stay on the installing card in red.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "feedback/feedback.h"
#include "wrapper/install_ui.h"

namespace wrapper {

class InstallWindow : public InstallUI {
 public:
  explicit InstallWindow(param::GlobalConfig& config);
  ~InstallWindow() override;

  std::string GetWindowClassName() const override { return "zenvora_install"; }
  std::string GetSkinType() override { return {}; }
  std::string GetSkinFile() override { return "zenvor_install_ui.xml"; }
  void InitWindow() override;
  void Notify(ui_kit::TNotifyUI& msg) override;
  void HandleCustomMessage(uint32_t message, std::any& data, bool& handled) override;

  void HandleInstallStatus(const impl::InstallStatus& status) override;
  void HandleAppInstallState(const impl::InstallerAppInstallState& state) override;
  void Exec() override;

  void SetInstallButtonEnabled(bool enabled) override;

  void SwitchCard(const std::string& from, const std::string& to, bool automatic);
  void StartInstall();
  void ShowCarouselImage(int n);
  void FinishInstall();
  int CarouselIndex() const { return carousel_index_; }

  static constexpr uint64_t kCarouselTimerId = 1;
  static constexpr uint32_t kCarouselIntervalMs = 5000;

 private:
  void SetupLogoCard();
  void ChooseInstallFolder();
  void StartStoreWatchdog();
  // The carousel pictures' download (a thread started by the constructor when there are items).
  static void DownloadCarousel(param::GlobalConfig& config);
  void ShowFeedbackLabel();

  // Shared with the window's threads, which may outlive it.
  struct Shared {
    std::mutex mutex;
    bool ui_ready = false;
    std::optional<tool::FeedbackGroupInfo> fetched_group;  // until the window is up
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  Poster poster_;

  int carousel_index_ = 0;
  bool finish_at_once_ = true;
  std::string feedback_template_;

  ui_kit::CButtonUI* mini_btn_ = nullptr;
  ui_kit::CContainerUI* display_card_ = nullptr;
  ui_kit::CContainerUI* main_display_card_ = nullptr;
  ui_kit::CContainerUI* main_logo_card_ = nullptr;
  ui_kit::CContainerUI* app_logo_card_ = nullptr;
  ui_kit::CLabelUI* app_install_name_label_ = nullptr;
  ui_kit::CLabelUI* app_install_tips_label_ = nullptr;
  ui_kit::CContainerUI* installing_display_card_ = nullptr;
  ui_kit::CButtonUI* carousel_btn_[4] = {};
  ui_kit::CButtonUI* install_btn_ = nullptr;
  ui_kit::CButtonUI* expand_btn_ = nullptr;
  ui_kit::CButtonUI* expand_label_ = nullptr;
  ui_kit::CContainerUI* custom_install_card_ = nullptr;
  ui_kit::CEditUI* install_path_edit_ = nullptr;
  ui_kit::CButtonUI* browse_btn_ = nullptr;
  ui_kit::COptionUI* start_menu_option_ = nullptr;
  ui_kit::COptionUI* desktop_link_option_ = nullptr;
  ui_kit::COptionUI* auto_start_option_ = nullptr;
  ui_kit::CButtonUI* feedback_icon_ = nullptr;
  ui_kit::CButtonUI* feedback_label_ = nullptr;
  ui_kit::CControlUI* install_complete_card_ = nullptr;
  ui_kit::CButtonUI* complete_btn_ = nullptr;
};

}  // namespace wrapper
