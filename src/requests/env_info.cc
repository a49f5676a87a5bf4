/*
 * Builds the machine and product description sent with requests and maps it to and from JSON.
 * Collection copies the detected machine record, then adds values read at the time of the call
 * from the registry, the process list and the virtualization queries. Writing emits every field,
 * whereas reading is lenient and changes only those fields whose key is present with a suitable
 * type. A new field has to be added to the record and to both conversions, and filled during
 * collection if it is to carry a live value.
 */
#include "requests/env_info.h"

#include "env/machine_facts.h"
#include "env/norvi.h"
#include "env/virtualization.h"
#include "platform/files.h"
#include "platform/process.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "state/utilities.h"
#include "velmark/velmark_client.h"

namespace tool {
namespace {

using nlohmann::json;
using state::ProductPaths;
using state::RegRoot;

// FILETIME of 1970-01-01 and ticks per second.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;
// A FILETIME tick is 100 nanoseconds, so ten million make a second.
constexpr uint64_t kTicksPerSecond = 10000000ull;

// Creation time of the store's install folder in seconds since 1970; 0 when it cannot be read.
uint64_t StoreInstallTime() {
  std::string folder = state::ReadRegString(RegRoot::kLocalMachine,
                                            ProductPaths::Get().ProductKey(), "InstallPath", "");
  if (folder.empty()) return 0;
  auto created = platform::CreationTime(folder);
  // A time before 1970 is refused because the unsigned subtraction below would wrap to a huge
  // number.
  if (!created || *created < kUnixEpochFileTime) return 0;
  // Integer division drops the part-second: a file time 25000000 ticks past the epoch gives 2.
  return (*created - kUnixEpochFileTime) / kTicksPerSecond;
}

// Copies one value if its key exists and its JSON kind suits the target, and otherwise leaves the
// target untouched. It never throws for a wrong kind, so one odd field does not cost the others.
template <typename T>
void Take(const json& in, const char* key, T& target) {
  auto it = in.find(key);
  if (it == in.end()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) target = it->get<std::string>();
  } else {
    // True for signed and unsigned integers but not for floating-point numbers, so 8 is taken
    // while 8.0 is ignored.
    if (it->is_number_integer()) target = it->get<T>();
  }
}

}  // namespace

void to_json(json& out, const EnvInfo& i) {
  // Whatever the caller's value held before is discarded, so no old keys survive. The library's
  // default object type keeps keys sorted, so the order of the assignments below does not affect
  // the text.
  out = json::object();
  out["client_type"] = i.client_type;
  out["oem_type"] = i.oem_type;
  out["cpu_core_number"] = i.cpu_core_number;
  out["physical_memory"] = i.physical_memory;
  out["is_auto_pre_download"] = i.is_auto_pre_download;
  out["is_open_market"] = i.is_open_market;
  out["vt_state"] = i.vt_state;
  out["hyperv_state"] = i.hyperv_state;
  out["zivi_version"] = i.zivi_version;
  out["zenvora_version"] = i.zenvora_version;
  out["architecture"] = i.architecture;
  out["cpu_vendor"] = i.cpu_vendor;
  out["cpu_model"] = i.cpu_model;
  out["graphics_model"] = i.graphics_model;
  out["graphics_vendor"] = i.graphics_vendor;
  out["guid"] = i.guid;
  out["image_version"] = i.image_version;
  out["locale"] = i.locale;
  out["login_openid"] = i.login_openid;
  out["login_type"] = i.login_type;
  out["main_version"] = i.main_version;
  out["media_channel"] = i.media_channel;
  out["norvi"] = i.norvi;
  out["region"] = i.region;
  out["system_version"] = i.system_version;
  out["max_disk_size"] = i.max_disk_size;
  out["crv_install_time"] = i.crv_install_time;
  out["crv_open_time"] = i.crv_open_time;
}

void from_json(const json& in, EnvInfo& i) {
  // An array, string or null leaves the whole record as it was instead of raising an error.
  if (!in.is_object()) return;
  // Each key must match the one written by to_json. A misspelt key would raise no error and the
  // field would silently keep its previous value.
  Take(in, "client_type", i.client_type);
  Take(in, "oem_type", i.oem_type);
  Take(in, "cpu_core_number", i.cpu_core_number);
  Take(in, "physical_memory", i.physical_memory);
  Take(in, "is_auto_pre_download", i.is_auto_pre_download);
  Take(in, "is_open_market", i.is_open_market);
  Take(in, "vt_state", i.vt_state);
  Take(in, "hyperv_state", i.hyperv_state);
  Take(in, "zivi_version", i.zivi_version);
  Take(in, "zenvora_version", i.zenvora_version);
  Take(in, "architecture", i.architecture);
  Take(in, "cpu_vendor", i.cpu_vendor);
  Take(in, "cpu_model", i.cpu_model);
  Take(in, "graphics_model", i.graphics_model);
  Take(in, "graphics_vendor", i.graphics_vendor);
  Take(in, "guid", i.guid);
  Take(in, "image_version", i.image_version);
  Take(in, "locale", i.locale);
  Take(in, "login_openid", i.login_openid);
  Take(in, "login_type", i.login_type);
  Take(in, "main_version", i.main_version);
  Take(in, "media_channel", i.media_channel);
  Take(in, "norvi", i.norvi);
  Take(in, "region", i.region);
  Take(in, "system_version", i.system_version);
  Take(in, "max_disk_size", i.max_disk_size);
  Take(in, "crv_install_time", i.crv_install_time);
  Take(in, "crv_open_time", i.crv_open_time);
}

// The two login fields are not assigned here and keep their initial values. The process list and
// registry are consulted again on each call, so two descriptions from one run may differ.
EnvInfo CollectEnvInfo() {
  const ProductPaths& paths = ProductPaths::Get();
  env::MachineFacts machine = env::ProcessMachineFacts();

  EnvInfo info;
  info.architecture = machine.architecture;
  info.cpu_core_number = machine.cpu_core_number;
  info.locale = machine.locale;
  info.region = machine.region;
  info.physical_memory = machine.physical_memory;
  info.system_version = machine.system_version;
  info.max_disk_size = machine.max_disk_size;
  info.cpu_vendor = machine.cpu_vendor;
  info.cpu_model = machine.cpu_model;
  info.graphics_model = machine.graphics_model;
  info.graphics_vendor = machine.graphics_vendor;
  // The client-update request also repeats this identifier outside "env_info".
  info.guid = VelmarkClient::VelmarkDeviceId();

  info.client_type = paths.StoredClientType();
  info.oem_type = 0;
  info.is_auto_pre_download = state::ReadStoreSetting("PreDownloadSwitch");
  // A flag rather than a count: one or several running store processes all give 1.
  info.is_open_market = platform::FindProcessesByName("ZenvoraStore.exe").empty() ? 0 : 1;
  info.vt_state = env::VirtualizationStateForRequest();
  info.hyperv_state = env::QueryHyperVState();
  info.norvi = env::N36Value();
  info.zivi_version = paths.ComponentVersion(state::kComponentBox);
  info.zenvora_version = paths.ComponentVersion(state::kComponentZenvora);
  info.image_version = paths.ComponentVersion(state::kComponentImage);
  // The last argument is the fallback, so a missing version is sent as 1.0.0.0.
  info.main_version =
      state::ReadRegString(RegRoot::kLocalMachine, paths.ProductKey(), "Version", "1.0.0.0");
  // The cast makes the text an unsigned 32-bit number: an id of -1 is sent as "4294967295". The
  // client-update request casts its channel number the same way.
  info.media_channel = std::to_string(static_cast<uint32_t>(paths.StoredChannelId()));
  info.crv_install_time = StoreInstallTime();
  // This time comes from the user's hive, under the component's key, while the install time above
  // starts from a machine-wide entry. If the value is absent, 0 is sent.
  info.crv_open_time =
      state::ReadRegQword(RegRoot::kCurrentUser, paths.ComponentKey(state::kComponentZenvora),
                          "AppStoreLaunchTime")
          .value_or(0);
  return info;
}

}  // namespace tool
