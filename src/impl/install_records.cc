// The records of the store messages: the strict readers of what the store sends, and the download
// notification the install job sends. Kept apart from the sending and receiving so that the readers
// can be fuzzed on their own.
#include "impl/install_interface.h"

#include <fmt/format.h>

#include <limits>

namespace impl {
namespace {

using nlohmann::json;

// Library-style messages for the checks that nlohmann's get<>() does not make: it would truncate
// 1.5 to 1 and wrap numbers that do not fit.
[[noreturn]] void ThrowTypeError(std::string_view expected, const json& value) {
  throw json::type_error::create(
      302, fmt::format("type must be {}, but is {}", expected, value.type_name()), &value);
}

std::string ReadString(const json& value) {
  if (!value.is_string()) ThrowTypeError("string", value);
  return value.get<std::string>();
}

bool ReadBool(const json& value) {
  if (!value.is_boolean()) ThrowTypeError("boolean", value);
  return value.get<bool>();
}

int32_t ReadInt32(const json& value) {
  if (!value.is_number_integer()) ThrowTypeError("integer", value);
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      throw json::out_of_range::create(406, "integer out of range", &value);
    }
  } else {
    int64_t n = value.get<int64_t>();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
      throw json::out_of_range::create(406, "integer out of range", &value);
    }
  }
  return static_cast<int32_t>(value.get<int64_t>());
}

// at() throws the library's "key '...' not found" for a missing key and a type error when `data`
// is not an object.
const json* Optional(const json& data, const char* key) {
  if (!data.is_object()) ThrowTypeError("object", data);
  auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

std::string PackageName(const param::GlobalConfig& config) {
  if (config.install_action == 1) return fmt::format("com.pccrvsdk.install.{}", config.sdk_product);
  return config.app_id.value_or("");
}

}  // namespace

std::optional<InstallerAppInstallState> ReadAppInstallState(const json& data, std::string& error) {
  try {
    InstallerAppInstallState state;
    state.app_id = ReadString(data.at("app_id"));
    state.state = ReadString(data.at("state"));
    state.progress = ReadString(data.at("progress"));
    state.is_installing_engine = ReadBool(data.at("is_installing_engine"));
    if (const json* v = Optional(data, "app_type")) state.app_type = ReadInt32(*v);
    if (const json* v = Optional(data, "engine_name")) state.engine_name = ReadString(*v);
    return state;
  } catch (const json::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

std::optional<InstallCtrl> ReadInstallCtrl(const json& data, std::string& error) {
  try {
    InstallCtrl ctrl;
    ctrl.code = ReadInt32(data.at("code"));
    if (const json* v = Optional(data, "app_id")) ctrl.app_id = ReadString(*v);
    if (const json* v = Optional(data, "source")) ctrl.source = ReadString(*v);
    return ctrl;
  } catch (const json::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

json DownloadNotification(const param::GlobalConfig& config, std::string_view status,
                          double percent, std::string_view completed_length,
                          std::string_view total_length) {
  bool active = status == "active";
  // ordered_json would keep this order on the wire; readers go by key, so the sorted form is fine.
  return json{
      {"pkgname", PackageName(config)},
      {"actualPkgname", ""},
      {"percent", percent != 0 ? fmt::format("{:f}", percent) : std::string()},
      {"status", status},
      {"completedLength", active ? completed_length : std::string_view()},
      {"totalLength", active ? total_length : std::string_view()},
      {"downloadSpeed", ""},
      {"engineProgress", false},
      {"gameType", 0},
      {"installing_market", true},
      {"source", config.sdk_product},
      {"notify_source", 2},
  };
}

}  // namespace impl
