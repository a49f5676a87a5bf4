#include "request_log.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace services {
namespace {

// The civil date and time in UTC from the calendar types (no gmtime_r on Windows).
std::string UtcNow() {
  using namespace std::chrono;
  auto now = floor<milliseconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day date{day};
  hh_mm_ss time{now - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

// Puts `data` under `text_key` when it is text, else base64 under `text_key` + "_base64".
void PutData(nlohmann::json& object, const std::string& text_key, std::string_view data) {
  if (IsPrintableUtf8(data)) {
    object[text_key] = std::string(data);
  } else {
    object[text_key + "_base64"] = Base64(data);
  }
}

// The path with its query as the client sent it, rebuilt from httplib's decoded parts.
std::string Target(const httplib::Request& request) {
  // The target is logged as received; the fallback is the path alone, without a query.
  return request.target.empty() ? request.path : request.target;
}

}  // namespace

bool IsPrintableUtf8(std::string_view data) {
  // Smallest code point that needs 0, 1, 2 or 3 continuation bytes. A lower value is an overlong
  // form: C0 AF decodes to 0x2F, below 0x80, and is refused.
  static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < data.size()) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) return false;
      ++i;
      continue;
    }
    size_t extra = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
    // Zero here means a stray continuation byte or an invalid lead byte. The second test refuses a
    // sequence whose last byte would lie past the end.
    if (extra == 0 || i + extra >= data.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1f, 0x0f or 0x07 for 1, 2 or 3 extra bytes.
    // E2 82 AC starts as 0x2, grows to 0x82 and ends as 0x20AC.
    uint32_t code = c & (0x3f >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(data[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    if (code < kMinimum[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string Base64(std::string_view data) {
  // Four characters for every three input bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends. Four bytes need 9, and the resize below cuts that to 8.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return out;
}

bool DecodeBase64(std::string_view text, std::string* data) {
  if (text.size() % 4 != 0) return false;
  data->assign(text.size() / 4 * 3, '\0');
  int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(data->data()),
                             reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()));
  if (size < 0) return false;
  // EVP_DecodeBlock counts the bytes the '=' padding stands for.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // "TQ==" decodes to 3 bytes, of which the two '=' account for 2, leaving 1.
  data->resize(static_cast<size_t>(size) - padding);
  return true;
}

void RequestLog::Record(const httplib::Request& request, std::string_view scheme) {
  nlohmann::json line = nlohmann::json::object();
  line["time"] = UtcNow();
  line["scheme"] = std::string(scheme);
  line["method"] = request.method;
  line["path"] = Target(request);
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;  // added by the server library, not sent by the client
    }
    // The header container may hold a name several times, while a JSON object keeps one value per
    // key, so repeats are joined instead of overwritten.
    if (headers.contains(name)) {
      headers[name] = headers[name].get<std::string>() + ", " + value;
    } else {
      headers[name] = value;
    }
  }
  line["headers"] = headers;
  if (!request.files.empty()) {
    nlohmann::json parts = nlohmann::json::array();
    for (const auto& [name, part] : request.files) {
      nlohmann::json entry = {{"name", part.name},
                              {"filename", part.filename},
                              {"content_type", part.content_type},
                              {"size", part.content.size()}};
      PutData(entry, "data", part.content);
      parts.push_back(entry);
    }
    line["parts"] = parts;
  } else {
    PutData(line, "body", request.body);
  }
  // Headers and the path have not passed the UTF-8 check, so invalid bytes are replaced; the
  // default handler would throw. Without indentation the dump has no raw line breaks, since those
  // inside strings are escaped.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex_);
  // Opening and closing for each line means nothing stays in this process's buffer once Record
  // returns.
  if (FILE* file = std::fopen(path_.c_str(), "ab")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

}  // namespace services
