// reg query / add / delete on the machine's registry, with the syntax, the output layout and the
// exit codes of Windows' reg.exe, so that people and scripts can use what they know:
//   reg query  KEY [/v NAME | /ve]
//   reg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
// KEY starts with its root: HKLM, HKCU, HKCR or the full names. Without /f, add (over an existing
// value) and delete ask on the terminal first.
#include "reg_command.h"

#include <charconv>
#include <iostream>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

using platform::RegRoot;
using platform::RegType;
using platform::RegValue;

constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";

struct Request {
  std::string verb;
  RegRoot root = RegRoot::kLocalMachine;
  std::string key;                        // below the root, single backslashes, none at either end
  std::string display;                    // the full name as reg.exe prints it
  std::optional<std::string> value_name;  // "" for /ve
  bool all_values = false;                // /va
  std::optional<std::string> type;
  std::optional<std::string> data;
  char separator = '\0';  // of REG_MULTI_SZ texts in /d; '\0' means the two characters "\0"
  bool force = false;
};

int Fail(const std::string& message) {
  std::cerr << message << "\n";
  return 1;
}

int FailWith(uint32_t error) {
  if (error == platform::kErrorFileNotFound) return Fail(kNotFound);
  if (error == platform::kErrorAccessDenied) return Fail("ERROR: Access is denied.");
  return Fail("ERROR: The registry operation failed (error " + std::to_string(error) + ").");
}

int InvalidSyntax(const std::string& verb) {
  return Fail("ERROR: Invalid syntax.\nType \"REG " + platform::AsciiUpper(verb) +
              " /?\" for usage.");
}

bool ParseKey(const std::string& text, Request& request) {
  size_t slash = text.find('\\');
  auto root = platform::ParseRegRoot(text.substr(0, slash));
  if (!root) return false;
  request.root = *root;
  std::string rest = slash == std::string::npos ? "" : text.substr(slash + 1);
  for (size_t start = 0; start <= rest.size();) {
    size_t end = std::min(rest.find('\\', start), rest.size());
    if (end > start) {
      if (!request.key.empty()) request.key += '\\';
      request.key += rest.substr(start, end - start);
    }
    start = end + 1;
  }
  request.display = platform::RegRootName(*root) + (request.key.empty() ? "" : "\\" + request.key);
  return true;
}

// Options are case-insensitive and may start with '/' or '-', as reg.exe takes them.
bool ParseOptions(const std::vector<std::string>& args, Request& request) {
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return false;
    std::string option = platform::AsciiLower(word.substr(1));
    bool has_next = i + 1 < args.size();
    if (option == "ve" && !request.value_name) {
      request.value_name = "";
    } else if (option == "va" && request.verb == "delete") {
      request.all_values = true;
    } else if (option == "f" && request.verb != "query") {
      request.force = true;
    } else if (option == "v" && has_next && !request.value_name) {
      request.value_name = args[++i];
    } else if (option == "t" && has_next && request.verb == "add") {
      request.type = args[++i];
    } else if (option == "d" && has_next && request.verb == "add") {
      request.data = args[++i];
    } else if (option == "s" && has_next && request.verb == "add" && args[i + 1].size() == 1) {
      request.separator = args[++i][0];
    } else {
      return false;
    }
  }
  return !(request.all_values && request.value_name);
}

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string NumberText(std::span<const uint8_t> bytes, size_t width) {
  uint64_t number = 0;
  for (size_t i = 0; i < std::min(width, bytes.size()); ++i)
    number |= uint64_t{bytes[i]} << (8 * i);
  char buf[20];
  auto end = std::to_chars(buf, buf + sizeof buf, number, 16).ptr;
  return "0x" + std::string(buf, end);
}

std::string DataText(const RegValue& value) {
  switch (value.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      return platform::RegSzText(value.data);
    case RegType::kDword:
      return NumberText(value.data, 4);
    case RegType::kQword:
      return NumberText(value.data, 8);
    case RegType::kMultiSz: {
      std::string joined;
      for (const std::string& text : platform::RegMultiSzTexts(value.data)) {
        joined += (joined.empty() ? "" : "\\0") + text;
      }
      return joined;
    }
    default:
      return Hex(value.data);
  }
}

void PrintValue(const std::string& name, const RegValue& value) {
  std::cout << "    " << (name.empty() ? "(Default)" : name) << "    "
            << platform::RegTypeName(value.type) << "    " << DataText(value) << "\n";
}

// The layout of reg.exe: a blank line, the key and its values when it has any, a blank line, then
// the subkeys (sorted, as enumeration gives them), which end the output.
int Query(const Request& request) {
  auto values = platform::RegEnumValues(request.root, request.key);
  if (!values) return FailWith(platform::LastError());
  if (request.value_name) {
    // Found by enumeration so that the name shows with its stored case.
    for (const auto& [name, value] : *values) {
      if (!platform::NamesEqual(name, *request.value_name)) continue;
      std::cout << "\n" << request.display << "\n";
      PrintValue(name, value);
      std::cout << "\n";
      return 0;
    }
    if (!request.value_name->empty()) return Fail(kNotFound);
    // A key without a default value still answers /ve, as reg.exe does, but without the blank
    // line that ends a value that is set.
    std::cout << "\n"
              << request.display << "\n"
              << "    (Default)    REG_SZ    (value not set)\n";
    return 0;
  }
  auto subkeys = platform::RegEnumSubkeys(request.root, request.key);
  if (!subkeys) return FailWith(platform::LastError());
  std::cout << "\n";
  if (!values->empty()) {
    std::cout << request.display << "\n";
    for (const auto& [name, value] : *values) PrintValue(name, value);
    std::cout << "\n";
  }
  for (const std::string& subkey : *subkeys) std::cout << request.display << "\\" << subkey << "\n";
  return 0;
}

std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.data() + (hex ? 2 : 0);
  const char* end = text.data() + text.size();
  uint64_t number = 0;
  auto [ptr, ec] = std::from_chars(begin, end, number, hex ? 16 : 10);
  if (ec != std::errc() || ptr != end || begin == end || number > max) return std::nullopt;
  return number;
}

// Hexadecimal digits, two to a byte; an odd count reads as if it had a leading 0, as reg.exe takes
// it.
std::optional<std::vector<uint8_t>> ParseBinary(std::string text) {
  if (text.size() % 2 != 0) text.insert(text.begin(), '0');
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t byte = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    if (ec != std::errc() || ptr != text.data() + i + 2) return std::nullopt;
    bytes.push_back(byte);
  }
  return bytes;
}

// The texts of /d for REG_MULTI_SZ; nothing when one before the last is empty (it would end the
// list early), which reg.exe refuses too. An empty last text ("a\\0") is only a trailing separator.
std::optional<std::vector<std::string>> SplitMultiSz(const std::string& text, char separator) {
  std::string_view sep = separator ? std::string_view(&separator, 1) : std::string_view("\\0");
  std::vector<std::string> texts;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find(sep, start), text.size());
    texts.push_back(text.substr(start, end - start));
    start = end + sep.size();
  }
  if (texts.size() > 1 && texts.back().empty()) texts.pop_back();
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    if (texts[i].empty()) return std::nullopt;
  }
  return texts;
}

// The data of /d in the bytes of its type; nothing when the text does not fit the type.
std::optional<std::vector<uint8_t>> EncodeData(RegType type,
                                               const std::optional<std::string>& given,
                                               char separator) {
  const std::string text = given.value_or("");
  switch (type) {
    case RegType::kNone:  // reg.exe stores the text of /d, as for REG_SZ
    case RegType::kSz:
    case RegType::kExpandSz:
      return platform::RegSzData(text);
    case RegType::kDword: {
      if (!given) return std::nullopt;  // a number is required
      auto n = ParseNumber(text.empty() ? "0" : text, UINT32_MAX);
      if (!n) return std::nullopt;
      return platform::RegDwordData(static_cast<uint32_t>(*n));
    }
    case RegType::kQword: {
      auto n = ParseNumber(text.empty() ? "0" : text, UINT64_MAX);
      if (!n) return std::nullopt;
      return platform::RegQwordData(*n);
    }
    case RegType::kMultiSz: {
      auto texts = SplitMultiSz(text, separator);
      if (!texts) return std::nullopt;
      return platform::RegMultiSzData(*texts);
    }
    default:
      return ParseBinary(text);
  }
}

bool Confirm(const std::string& question) {
  std::cout << question << "(Yes/No)? " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  answer = platform::AsciiLower(answer);
  return answer == "y" || answer == "yes";
}

int Cancelled() {
  std::cout << "The operation was canceled by the user.\n";
  return 0;
}

int Add(const Request& request) {
  auto type = platform::ParseRegType(request.type.value_or("REG_SZ"));
  if (!type) return InvalidSyntax(request.verb);
  std::optional<std::vector<uint8_t>> data = EncodeData(*type, request.data, request.separator);
  if (!data) return InvalidSyntax(request.verb);
  // Data or a type without a value name sets the default value, as reg.exe does.
  std::optional<std::string> name = request.value_name;
  if (!name && (request.data || request.type)) name = "";

  if (uint32_t error = platform::RegCreateKey(request.root, request.key)) return FailWith(error);
  if (name) {
    bool exists = platform::RegGetValue(request.root, request.key, *name).has_value();
    if (exists && !request.force &&
        !Confirm("Value " + (name->empty() ? std::string("(Default)") : *name) +
                 " exists, overwrite")) {
      return Cancelled();
    }
    if (uint32_t error = platform::RegSetValue(request.root, request.key, *name, *type, *data)) {
      return FailWith(error);
    }
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int Delete(const Request& request) {
  if (!platform::RegKeyExists(request.root, request.key)) return Fail(kNotFound);
  uint32_t error = 0;
  if (request.value_name) {
    if (!platform::RegGetValue(request.root, request.key, *request.value_name))
      return Fail(kNotFound);
    const std::string shown = request.value_name->empty() ? "(Default)" : *request.value_name;
    if (!request.force && !Confirm("Delete the registry value " + shown + " ")) return Cancelled();
    error = platform::RegDeleteValue(request.root, request.key, *request.value_name);
  } else if (request.all_values) {
    if (!request.force &&
        !Confirm("Delete all values under the registry key " + request.display + " ")) {
      return Cancelled();
    }
    auto values = platform::RegEnumValues(request.root, request.key);
    if (!values) return FailWith(platform::LastError());
    for (const auto& [name, value] : *values) {
      uint32_t e = platform::RegDeleteValue(request.root, request.key, name);
      if (e && e != platform::kErrorFileNotFound && !error) error = e;  // gone already is fine
    }
  } else {
    if (!request.force &&
        !Confirm("Permanently delete the registry key " + request.display + " ")) {
      return Cancelled();
    }
    error = platform::RegDeleteTree(request.root, request.key);
  }
  if (error) return FailWith(error);
  std::cout << "The operation completed successfully.\n";
  return 0;
}

}  // namespace

int RunRegCommand(const std::vector<std::string>& args) {
  Request request;
  request.verb = args.empty() ? "" : platform::AsciiLower(args[0]);
  if (request.verb != "query" && request.verb != "add" && request.verb != "delete") {
    return Fail("ERROR: Invalid syntax.\nusage: reg query|add|delete KEY [options]");
  }
  if (args.size() < 2) return InvalidSyntax(request.verb);
  if (!ParseKey(args[1], request)) return Fail("ERROR: Invalid key name.");
  if (!ParseOptions(args, request)) return InvalidSyntax(request.verb);
  if (request.verb == "query") return Query(request);
  if (request.verb == "add") return Add(request);
  return Delete(request);
}
