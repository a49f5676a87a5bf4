// The app-install window: asks whether to install the named app, installs the product when it is
// missing, hands the app to the store and follows the store's reports on it.
#pragma once

#include <string>

#include "wrapper/install_ui.h"

namespace wrapper {

class SdkWindow : public InstallUI {
 public:
  explicit SdkWindow(param::GlobalConfig& config);

  std::string GetWindowClassName() const override { return "zenvora_install_sdk"; }
  std::string GetSkinFile() override { return "zenvor_install_sdk_ui.xml"; }
  void InitWindow() override;
  void Notify(ui_kit::TNotifyUI& msg) override;
  void SetInstallButtonEnabled(bool enabled) override;

  void HandleInstallStatus(const impl::InstallStatus& status) override;
  void HandleAppInstallState(const impl::InstallerAppInstallState& state) override;
  void Exec() override;

  void StartInstall(bool automatic);
  const std::string& AppIconPath() const { return app_icon_path_; }

 private:
  void Complete(bool launch);
  void ShowFailure();
  void LaunchStore();

  std::string app_icon_path_;
  bool download_seen_ = false;
  ui_kit::CLabelUI* title_label_ = nullptr;
  ui_kit::CLabelUI* content_label_ = nullptr;
  ui_kit::CLabelUI* app_label_ = nullptr;
  ui_kit::CLabelUI* app_name_label_ = nullptr;
  ui_kit::CButtonUI* cancel_btn_ = nullptr;
  ui_kit::CButtonUI* confirm_btn_ = nullptr;
};

}  // namespace wrapper
