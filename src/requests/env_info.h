// The description of the machine and of the installed products that the requests to the maker's
// services carry as "env_info".
//
// Facts that environment detection finds (virtualization, graphics, processor, locale, disks, the
// device identifier) reach this module through SetEnvironmentSource; until a source is set they
// keep their initial values, and the request still carries every key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace tool {

struct EnvInfo {
  int32_t client_type = -1;
  int32_t oem_type = 0;
  int32_t cpu_core_number = 0;
  int32_t physical_memory = 0;  // GiB
  int32_t is_auto_pre_download = 0;
  int32_t is_open_market = 0;
  int32_t vt_state = -2;
  int32_t hyperv_state = -2;
  std::string zivi_version;
  std::string zenvora_version;
  std::string architecture;
  std::string cpu_vendor;
  std::string cpu_model;
  std::string graphics_model;
  std::string graphics_vendor;
  std::string guid;
  std::string image_version;
  std::string locale;
  std::string login_openid;
  std::string login_type;
  std::string main_version;
  std::string media_channel;
  std::string norvi;
  std::string region;
  std::string system_version;
  uint64_t max_disk_size = 0;
  uint64_t crv_install_time = 0;  // seconds since 1970, UTC
  uint64_t crv_open_time = 0;

  friend bool operator==(const EnvInfo&, const EnvInfo&) = default;
};

void to_json(nlohmann::json& out, const EnvInfo& info);
// Keys that are missing or of another type keep the record's initial values.
void from_json(const nlohmann::json& in, EnvInfo& info);

// Facts that do not change while the process runs, gathered once on first use.
struct MachineFacts {
  std::string architecture;
  int32_t cpu_core_number = 0;
  std::string locale;
  std::string region;
  int32_t physical_memory = 0;
  std::string system_version;
  uint64_t max_disk_size = 0;
  std::string cpu_vendor;
  std::string cpu_model;
  std::string graphics_model;
  std::string graphics_vendor;
  std::string device_id;  // the analytics device identifier
};

// Facts read afresh for every description.
struct LiveFacts {
  int32_t vt_state = -2;
  int32_t hyperv_state = -2;
  std::string norvi;
};

struct EnvironmentSource {
  std::function<MachineFacts()> machine;
  std::function<LiveFacts()> live;
};

// Installs environment detection's getters; call before the first CollectEnvInfo (the machine
// facts are taken once).
void SetEnvironmentSource(EnvironmentSource source);

// The machine facts of this process (gathered on first use).
MachineFacts ProcessMachineFacts();

// A filled description: the machine facts copied, the registry, store and process facts read now.
EnvInfo CollectEnvInfo();

}  // namespace tool
