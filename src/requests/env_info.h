// The description of the machine and of the installed products that the requests to the maker's
// services carry as "env_info": the machine's record from environment detection, the analytics
// device identifier, and the registry, store and process facts read for each description.
#pragma once

#include <cstdint>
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

// A filled description: the machine's record copied, the live and product facts read now.
EnvInfo CollectEnvInfo();

}  // namespace tool
