/*
 * Converts the component list between JSON and records, with one strict reader serving both the
 * service's answer and the stored copy. The answer's outer object is checked first and only its
 * payload reaches that reader, while the stored text is the payload itself. The field helpers
 * throw on anything missing or mistyped, and the reader turns each exception into an empty result
 * plus a message. A single bad component therefore rejects the whole list.
 */
#include "requests/client_update_info.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace data {
namespace {

using nlohmann::json;

const json& Member(const json& object, const char* key) {
  // at() throws the library's out_of_range 403 "key 'x' not found" for a missing key.
  return object.at(key);
}

std::string ReadString(const json& object, const char* key) {
  return Member(object, key).get<std::string>();
}

// A number of any JSON kind as T; a floating-point value is truncated and must fit (the upper
// bound is exclusive: the largest 64-bit value rounds up to 2^64 as a double).
template <typename T>
T ReadNumber(const json& object, const char* key) {
  const json& value = Member(object, key);
  if (value.is_number_float()) {
    double number = std::trunc(value.get<double>());
    // The test is written as a negation so that NaN, which fails both comparisons, is rejected
    // too. For int32_t the exclusive bound is 2147483648.0: 2147483647.9 is truncated to
    // 2147483647 and passes, 2147483648.0 throws. For uint64_t, -0.5 truncates to negative zero
    // and is accepted as 0. Casting an out-of-range double would be undefined behaviour, hence the
    // check before the cast.
    if (!(number >= static_cast<double>(std::numeric_limits<T>::min()) &&
          number < static_cast<double>(std::numeric_limits<T>::max()) + 1.0)) {
      throw std::out_of_range(std::string("number out of range for key '") + key + "'");
    }
    return static_cast<T>(number);
  }
  return value.get<T>();
}

Component ReadComponent(const json& object) {
  Component component;
  component.size = ReadNumber<uint64_t>(object, "size");
  component.type = ReadNumber<int32_t>(object, "type");
  component.name = ReadString(object, "name");
  component.url = ReadString(object, "url");
  component.md5 = ReadString(object, "md5");
  component.version = ReadString(object, "version");
  return component;
}

}  // namespace

void to_json(json& out, const Component& component) {
  // These keys must stay the ones ReadComponent demands, or a stored copy could no longer be read
  // back.
  out = json{{"size", component.size}, {"type", component.type}, {"name", component.name},
             {"url", component.url},   {"md5", component.md5},   {"version", component.version}};
}

void to_json(json& out, const ClientUpdateInfo& info) {
  out = json{{"version", info.version}, {"components", info.components}};
  // An unset id is left out rather than written as null, because the reader would reject a null as
  // not being a string.
  if (info.exp_id) out["exp_id"] = *info.exp_id;
}

std::optional<ClientUpdateInfo> ReadClientUpdateInfo(const json& data, std::string& error) {
  try {
    ClientUpdateInfo info;
    info.version = ReadString(data, "version");
    if (data.contains("exp_id")) info.exp_id = ReadString(data, "exp_id");
    const json& components = Member(data, "components");
    // Iterating an object would visit its values and iterating null would visit nothing, so
    // without this check a wrong type could pass as a list.
    if (!components.is_array()) {
      throw std::invalid_argument("type must be array, but is " +
                                  std::string(components.type_name()));
    }
    for (const json& component : components) info.components.push_back(ReadComponent(component));
    return info;
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

std::optional<ClientUpdateInfo> ParseClientUpdateAnswer(std::string_view body,
                                                        std::string& log_message) {
  log_message.clear();
  json answer;
  try {
    answer = json::parse(body);
  } catch (const json::exception& e) {
    log_message = e.what();
    return std::nullopt;
  }
  auto code = answer.is_object() ? answer.find("code") : answer.end();
  // A numeric 0.0 compares equal to 0 and passes, while the string "0" does not. This exit leaves
  // the message empty, which tells the caller there is no parse error to log.
  if (code == answer.end() || !code->is_number() || *code != 0) return std::nullopt;
  auto payload = answer.find("data");
  if (payload == answer.end()) {
    log_message = "[json.exception.out_of_range.403] key 'data' not found";
    return std::nullopt;
  }
  return ReadClientUpdateInfo(*payload, log_message);
}

std::string StoredClientUpdateInfo(const ClientUpdateInfo& info) {
  return json(info).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<ClientUpdateInfo> ParseStoredClientUpdateInfo(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which must be tested before use.
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  std::string error;
  return ReadClientUpdateInfo(parsed, error);
}

std::string ComponentDisplayName(int32_t type) {
  switch (type) {
    case 1:
      return "Corvane组件";
    case 2:
      return "虚拟化组件";
    case 3:
      return "Android子系统";
    case 4:
      return "Pellin小程序组件";
    case 5:
      return "云游戏组件";
    case 6:
      return "XW小程序组件";
    // Type 0 ends up here as well.
    default:
      return "Other";
  }
}

}  // namespace data
