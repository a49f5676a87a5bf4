/*
 * Reads the install JSON over the caller's defaults, all or nothing. ParseInstallJson parses the
 * text, then has a Reader copy the known keys, one at a time, into a copy of the caller's object.
 * The Reader keeps the first error it meets; later reads then do nothing, so the calls need no
 * checks between them. Only when no error is left does the copy replace the caller's object.
 */
#include "global_config/install_json.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace param {
namespace {

using nlohmann::json;

// Imitates the message of the JSON library's own type error, so the checks here and the library's
// exceptions read alike. A text where a number belongs gives "... type must be number, but is
// string".
std::string TypeError(std::string_view expected, const json& value) {
  return "[json.exception.type_error.302] type must be " + std::string(expected) + ", but is " +
         value.type_name();
}

// Reads the members one by one and stops at the first error; the caller discards the result then.
class Reader {
 public:
  // Only a reference is kept, so the parsed object must outlive the Reader.
  explicit Reader(const json& object) : object_(object) {}

  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

  template <typename Int>
  void Number(const char* key, std::optional<Int>& member) {
    const json* value = Find(key);
    if (!value) return;
    // A key that is present with null is an error, not a request for the default. Booleans are
    // refused here too, though the library's conversion to int32_t would take true as 1.
    if (!value->is_number()) return Fail(TypeError("number", *value));
    Store(key, *value, member);
  }

  void Flag(const char* key, std::optional<int32_t>& member) {
    const json* value = Find(key);
    if (!value) return;
    if (value->is_boolean()) {
      member = value->get<bool>() ? 1 : 0;
      return;
    }
    if (!value->is_number()) return Fail(TypeError("number", *value));
    Store(key, *value, member);
  }

  void Text(const char* key, std::optional<std::string>& member) {
    const json* value = Find(key);
    if (!value) return;
    if (!value->is_string()) return Fail(TypeError("string", *value));
    member = value->get<std::string>();
  }

  void TextList(const char* key, std::optional<std::vector<std::string>>& member) {
    const json* value = Find(key);
    if (!value) return;
    if (!value->is_array()) return Fail(TypeError("array", *value));
    std::vector<std::string> list;
    for (const json& item : *value) {
      if (!item.is_string()) return Fail(TypeError("string", item));
      list.push_back(item.get<std::string>());
    }
    member = std::move(list);
  }

 private:
  // Null means either that the key is absent or that an earlier read failed; in both cases the
  // caller leaves its member alone.
  const json* Find(const char* key) {
    if (!ok()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  void Fail(std::string message) { error_ = std::move(message); }

  // Integers keep the JSON library's conversion (two's complement wrap into the member's width).
  // A floating-point value is truncated; one whose whole part does not fit the member is refused,
  // since converting it would be undefined.
  template <typename Int>
  void Store(const char* key, const json& value, std::optional<Int>& member) {
    if (value.is_number_float()) {
      double whole = std::trunc(value.get<double>());
      const double low = static_cast<double>(std::numeric_limits<Int>::min());  // exact
      const double high = std::ldexp(1.0, std::numeric_limits<Int>::digits);    // max + 1, exact
      // The upper bound is exclusive because the largest uint64_t has no exact double, while 2^64
      // has one. For int32_t, high is 2147483648: 2147483647.9 is cut to 2147483647 and passes,
      // 2147483648.0 is refused.
      if (!(whole >= low && whole < high)) {
        return Fail("[json.exception.out_of_range.406] number overflow: " + std::string(key) +
                    " = " + value.dump());
      }
      member = static_cast<Int>(whole);
      return;
    }
    // For an int32_t member, the integer 4294967295 wraps to -1 here without an error.
    member = value.get<Int>();
  }

  const json& object_;
  std::string error_;
};

}  // namespace

bool ParseInstallJson(std::string_view text, InstallJson& out, std::string& error) {
  json object;
  try {
    // Empty text throws as well, so it is reported as a parse error and not read as "all
    // defaults".
    object = json::parse(text);
  } catch (const json::exception& e) {
    error = e.what();
    return false;
  }
  if (!object.is_object()) {
    error = TypeError("object", object);
    return false;
  }
  // Work on a copy: the members read before a bad key have already changed by the time the error
  // shows.
  InstallJson parsed = out;
  Reader r(object);
  r.Number("channel_id", parsed.channel_id);
  r.Number("build_id", parsed.build_id);
  r.Text("source_trace", parsed.source_trace);
  r.Text("version", parsed.version);
  r.Number("client_type", parsed.client_type);
  r.Text("zenvora_main_version", parsed.zenvora_main_version);
  r.Number("app_type", parsed.app_type);
  r.Text("app_id", parsed.app_id);
  r.Text("display_name", parsed.display_name);
  r.Flag("auto_start_market", parsed.auto_start_market);
  r.Flag("create_desktop_link", parsed.create_desktop_link);
  r.Flag("create_start_menu_link", parsed.create_start_menu_link);
  r.Flag("create_service", parsed.create_service);
  r.Flag("show_tray_icon", parsed.show_tray_icon);
  r.Text("client_pseudo_protocol", parsed.client_pseudo_protocol);
  r.TextList("carousel_image_url", parsed.carousel_image_url);
  r.Number("install_mode", parsed.install_mode);
  r.Number("pullup_type", parsed.pullup_type);
  r.Number("app_pullup_type", parsed.app_pullup_type);
  r.Number("install_priority", parsed.install_priority);
  if (!r.ok()) {
    error = r.error();
    return false;
  }
  out = std::move(parsed);
  return true;
}

}  // namespace param
