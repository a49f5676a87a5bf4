/*
 * Configures and starts the analytics client and supplies the parameters that go with its events.
 * StartAnalytics first sets the collector's address and keys, then initialises the client, then
 * hands it two maps: values computed once by CommonParams, and the getters from ParamGetters,
 * which do their reading only when called. Much of both maps comes from the registry or from
 * env_facts. Computing the common parameters also writes the device identifier to the registry, so
 * that function is more than a read.
 */
#include "report/analytics_setup.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "global_config/global_config.h"
#include "platform/files.h"
#include "platform/hardware_ids.h"
#include "platform/machine.h"
#include "report/installer_env_facts.h"
#include "report/installer_report.h"
#include "settings/settings.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "state/utilities.h"
#include "velmark/service_settings.h"

namespace report {
namespace {

using state::RegRoot;

// A missing value gives empty text, which keeps it apart from a stored 0. The signed cast makes a
// stored all-ones value print as "-1" and not as 18446744073709551615.
std::string QwordText(RegRoot root, const std::string& key, const char* name) {
  auto value = state::ReadRegQword(root, key, name);
  return value ? std::to_string(static_cast<int64_t>(*value)) : "";
}

std::string ProductKey() { return state::ProductPaths::Get().ProductKey(); }

// Starts from the service settings the client already has and replaces parts of them. Host and
// port are taken over unconditionally; the public key and the transport key only when the settings
// name one, so an empty setting leaves the client's own value. A key file that yields no content
// also leaves the existing key, without an error.
void UseCollectorSettings() {
  tool::Settings settings = tool::CurrentSettings();
  velmark::ServiceSettings service = velmark::CurrentServiceSettings();
  service.host = settings.analytics_host;
  service.port = settings.analytics_port;
  if (!settings.analytics_public_key_file.empty()) {
    if (auto pem =
            platform::ReadWholeFile(platform::ToWindowsPath(settings.analytics_public_key_file)))
      service.public_key_pem = *pem;
  }
  if (!settings.analytics_default_transport_key.empty())
    service.default_transport_key = settings.analytics_default_transport_key;
  velmark::UseServiceSettings(service);
}

}  // namespace

VelmarkConfig AnalyticsConfig() {
  VelmarkConfig config;
  config.app_key = kAnalyticsAppKey;
  // Debug mode needs a stored value of exactly 1; a missing value or another number leaves it off.
  auto debug =
      state::ReadRegQword(RegRoot::kLocalMachine, ProductKey(), "DEV_enable_velmark_debug");
  config.debug = debug && *debug == 1;
  config.db_path = state::ProductPaths::Get().DbFolder();
  return config;
}

// The identifier comes from the client, so StartAnalytics reaches this, through CommonParams, only
// after InitSDK.
void StoreDeviceId() {
  const std::string& id = VelmarkClient::VelmarkDeviceId();
  const std::string key = state::ProductPaths::Get().EnvKey();
  state::WriteRegString(RegRoot::kLocalMachine, key, "svid", id);
  state::WriteRegString(RegRoot::kCurrentUser, key, "svid", id);
}

EventParams CommonParams() {
  // The standard lets hardware_concurrency return 0 when the count is unknown; the reports then
  // carry "0".
  unsigned threads = std::thread::hardware_concurrency();
  EventParams p;
  p["architecture"] = env_facts::ArchitectureName();
  p["biz_id"] = "Zenvora";
  p["cpu_core_number"] = std::to_string(threads);
  p["logic_cpu_core_number"] = std::to_string(threads);
  p["windows_manufacturer"] = state::ReadRegString(
      RegRoot::kLocalMachine, "HARDWARE\\DESCRIPTION\\System\\BIOS", "SystemManufacturer", "");
  p["guid"] = VelmarkClient::VelmarkDeviceId();
  StoreDeviceId();
  p["locale"] = env_facts::LocaleName();
  p["system_type"] = "windows";
  p["system_version"] = env_facts::SystemVersionText();
  p["physical_memory"] = env_facts::PhysicalMemoryGiB();
  // A new GUID for each call: calling CommonParams again in the same run would give a different
  // session id.
  p["session_id"] = state::NewGuidString();
  p["install_source"] =
      state::ReadRegString(RegRoot::kLocalMachine, ProductKey(), "InstallSource", "");
  p["cpu_vendor"] = env_facts::CpuVendorName();
  p["cpu_model"] = env_facts::CpuModel();
  p["laptop"] = env_facts::LaptopFlag();
  p["ac_status"] = env_facts::AcStatus();
  p["power_strategy"] = env_facts::PowerStrategy();
  p["opengl_demo_enable"] = env_facts::OpenglDemoResult();
  return p;
}

// Each flag has its own decimal digit, so the sum can be read back without ambiguity: AVX and AES
// alone give 1 + 100 = "101". The static is initialised once, even with several threads calling,
// and later calls return the stored text.
std::string CpuSpecialInstruction() {
  static const std::string value = [] {
    platform::ProcessorFeatures f = platform::ReadProcessorFeatures();
    return std::to_string(f.avx * 1 + f.avx2 * 10 + f.aes * 100 + f.movbe * 1000);
  }();
  return value;
}

// The getters run long after this function has returned. They hold the ProductPaths object by
// reference, so it must outlive their use; the component type is captured by value because the
// helper's parameter is gone by then.
VelmarkClient::Getters ParamGetters() {
  auto& paths = state::ProductPaths::Get();
  auto version = [&paths](state::ComponentIndex type) {
    return [&paths, type] { return paths.ComponentVersion(type); };
  };
  VelmarkClient::Getters g;
  g["main_version"] = version(state::kComponentOther);  // the product key's "Version"
  g["zivi_version"] = version(state::kComponentBox);
  g["zenvora_version"] = version(state::kComponentZenvora);
  g["image_version"] = version(state::kComponentImage);
  g["applet_version"] = version(state::kComponentMinappRuntime);
  // -1 stands for no client type and is sent as empty text; other values, 0 included, go out in
  // decimal.
  g["client_type"] = [&paths] {
    int32_t type = paths.StoredClientType();
    return type == -1 ? std::string() : std::to_string(type);
  };
  // ProductKey() is called inside the getter, so key and value are both looked up at each
  // evaluation and a change made during the run shows in later events.
  g["hyperv_enable"] = [] {
    return QwordText(RegRoot::kLocalMachine, ProductKey(), "HyperVState");
  };
  g["vt_enable"] = [] { return QwordText(RegRoot::kLocalMachine, ProductKey(), "VtState"); };
  g["media_channel"] = [&paths] { return std::to_string(paths.StoredChannelId()); };
  g["exp_id"] = [] {
    return state::ReadRegString(RegRoot::kLocalMachine, ProductKey(), "ExperimentId", "0");
  };
  g["dpi"] = [] { return env_facts::DpiText(); };
  g["screen_inch"] = [] { return env_facts::ScreenInchText(); };
  g["resolution"] = [] { return env_facts::ResolutionText(); };
  for (const char* always_empty : {"imei", "login_openid", "login_type"})
    g[always_empty] = [] { return std::string(); };
  g["region"] = [] { return std::string("CN"); };
  using G = env_facts::GraphicsFacts;
  // Turns a pointer to a GraphicsFacts field into a getter. Each evaluation builds the whole
  // struct and keeps one string of it, so the ten graphics getters build it ten times. The inner
  // lambda returns the string by value; a reference would point into the temporary struct.
  auto graphics = [](std::string G::*member) {
    return [member] { return env_facts::Graphics().*member; };
  };
  g["graphics_type"] = graphics(&G::type);
  g["graphics_vendor"] = graphics(&G::vendor);
  g["opengl_version"] = graphics(&G::opengl_version);
  g["graphics_driver_version"] = graphics(&G::driver_version);
  g["graphics_driver_publish_date"] = graphics(&G::driver_publish_date);
  g["graphics_card_count"] = graphics(&G::card_count);
  g["second_graphics_type"] = graphics(&G::second_type);
  g["second_graphics_vendor"] = graphics(&G::second_vendor);
  g["second_graphics_driver_version"] = graphics(&G::second_driver_version);
  g["second_graphics_driver_publish_date"] = graphics(&G::second_driver_publish_date);
  g["vdi_disc_type"] = [] { return env_facts::VdiDiscType(); };
  g["cpu_special_instruction"] = [] { return CpuSpecialInstruction(); };
  g["security_software_type"] = [] { return env_facts::SecuritySoftwareType(); };
  g["n36"] = [] {
    // Only what start-up stored: fetching the identifier (loading the library) is the start-up
    // task's work, never an event's. Kept once there is one.
    static std::mutex lock;
    static std::string value;
    std::lock_guard<std::mutex> guard(lock);
    // An empty read is not kept, so the next evaluation tries the store again. Once a value is
    // found, it is returned for the rest of the process, whatever the store holds later.
    if (value.empty()) value = env_facts::StoredN36();
    return value;
  };
  // Read from the current user's key, unlike the machine-wide values above. "-1" says the setting
  // was not stored, so it is not mistaken for a stored 0.
  g["is_system_tray_mode"] = [&paths] {
    std::string text =
        QwordText(RegRoot::kCurrentUser, paths.StoreSettingsKey(), "is_system_tray_mode");
    return text.empty() ? std::string("-1") : text;
  };
  return g;
}

// The order matters: the service settings go in before InitSDK so that the client starts with
// them, and CommonParams asks the client for its device identifier, so it comes after.
void StartAnalytics() {
  UseCollectorSettings();
  VelmarkClient::InitSDK(AnalyticsConfig());
  EventParams common = CommonParams();
  VelmarkClient::set_common_params(common);
  VelmarkClient::set_common_param_getters(ParamGetters());
}

void StopAnalytics() { VelmarkClient::UninitSDK(); }

void ReportInstallerUpdate(int step, bool result) {
  EventParams params = {{"update_step", std::to_string(step)}, {"result", result ? "1" : "0"}};
  AddInstallerParams(params);
  ReportEvent("installer_update", params);
}

}  // namespace report
