// The product's places, named in one process-wide object: registry keys under the product key,
// install and data folders, the temporary folders. Start-up gives it the product name before other
// threads exist; it is read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace state {

// Indices of ComponentKey / InstallSubfolder; component types of the component list share them.
enum ComponentIndex : int {
  kComponentOther = 0,
  kComponentZenvora = 1,
  kComponentBox = 2,
  kComponentImage = 3,
  kComponentMinappRuntime = 4,
  kComponentQuGamer = 5,
  kComponentXwApplet = 6,
  kComponentXpcLaunch = 7,  // install subfolder and component folder only
};

// Indices of TempFolder.
enum TempIndex : int {
  kTempRoot = 0,
  kTempTips = 1,
  kTempInstallResources = 2,
  kTempModeMaps = 3,
  kTempCache = 4,
  kTempBootAnimation = 5,
  kTempCaton = 6,
  kTempZenvoraData = 7,
};

class ProductPaths {
 public:
  static ProductPaths& Get();

  // Computes the keys and default folders for the product (start-up passes "Zenvora").
  void Init(std::string_view product_name);

  const std::string& ProductName() const { return product_name_; }
  const std::string& ProductKey() const { return product_key_; }  // SOFTWARE\Lumacor\Zenvora
  const std::string& BoxKey() const { return box_key_; }          // SOFTWARE\ZenvoraBox
  const std::string& DefaultInstallFolder() const { return default_install_folder_; }
  const std::string& AppDataFolder() const { return app_data_folder_; }
  const std::string& ProgramFilesFolder() const { return program_files_; }

  // Subkeys of the product key.
  std::string EnvKey() const;             // ...\Env
  std::string EnvValuesKey() const;       // ...\Env\Values
  std::string StoreSettingsKey() const;   // ...\Settings\ZenvoraStore
  std::string CommonSettingsKey() const;  // ...\Settings\Common
  std::string MarkKey() const;            // ...\Mark

  // The key of a component by index 0 to 6; empty for any other index.
  std::string ComponentKey(ComponentIndex index) const;
  // "InstallPath" under HKLM, default the default install folder; created when missing.
  std::string InstallPath() const;
  // "ZenvoraData" under HKLM, default "C:\ZenvoraData".
  std::string DataPath() const;
  // The data path's "app" folder, created when missing.
  std::string DataAppFolder() const;
  // Index 2 is Program Files\ZenvoraBox; others the install path joined with the index's name.
  // Created when missing; empty for an index outside 0 to 7.
  std::string InstallSubfolder(ComponentIndex index) const;
  // Types 1 and 6 add the component's registered version; empty for a type outside 1 to 7.
  std::string ComponentFolder(ComponentIndex type) const;
  // The product temporary folder (index 0) or one of its entries; created when missing.
  std::string TempFolder(TempIndex index) const;
  // The application-data folder's "db", created when missing.
  std::string DbFolder() const;
  // "Version" of the component key under HKLM, default "1.0.0.0".
  std::string ComponentVersion(ComponentIndex type) const;
  // "ChannelId" under HKLM, 2000 when absent; low 32 bits.
  int32_t StoredChannelId() const;
  // "ClientType" under HKCU, then HKLM, -1 when absent; low 32 bits.
  int32_t StoredClientType() const;
  // HKLM first, HKCU only when HKLM succeeded.
  bool WriteClientType(int64_t client_type) const;

 private:
  ProductPaths();

  std::string product_name_;
  std::string product_key_;
  std::string box_key_;
  std::string program_files_;
  std::string default_install_folder_;
  std::string app_data_folder_;
};

}  // namespace state
