// "wmic" of the emulated machine: answers "wmic [path] CLASS get PROPERTY" for the classes that
// environment detection asks, in the layout wmic writes to a pipe: the property name as header,
// one row per instance, every column padded to its widest entry plus two blanks, each line ended
// by "\r\r\n", and an empty line at the end.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_facts.h"
#include "platform/text.h"

namespace {

using platform::AsciiLower;

// wmic's aliases of the classes answered here.
std::string ClassOfAlias(const std::string& alias) {
  std::string a = AsciiLower(alias);
  if (a == "baseboard") return "win32_baseboard";
  if (a == "computersystem") return "win32_computersystem";
  if (a == "cpu") return "win32_processor";
  return "";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start);
}

std::string ProcessorName() {
  std::string brand;
  for (uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
    platform::CpuidRegisters r = platform::Cpuid(leaf);
    for (uint32_t w : {r.eax, r.ebx, r.ecx, r.edx}) {
      for (int i = 0; i < 4; ++i) brand += static_cast<char>((w >> (8 * i)) & 0xFF);
    }
  }
  return Trimmed(brand.substr(0, brand.find('\0')));
}

std::optional<std::string> Value(const std::string& cls, const std::string& property) {
  std::string p = AsciiLower(property);
  if (cls == "win32_computersystem" && p == "hypervisorpresent") {
    return platform::HypervisorPresent() ? "TRUE" : "FALSE";
  }
  if (cls == "win32_baseboard" && p == "manufacturer") return platform::BaseBoardManufacturer();
  if (cls == "win32_baseboard" && p == "product") return platform::BaseBoardProduct();
  if (cls == "win32_processor" && p == "name") return ProcessorName();
  return std::nullopt;
}

void Line(const std::string& text, size_t width) {
  std::string padded = text;
  padded.resize(std::max(width, text.size()), ' ');
  std::fputs((padded + "\r\r\n").c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cls;
  size_t i = 0;
  if (i < args.size() && AsciiLower(args[i]) == "path" && i + 1 < args.size()) {
    cls = AsciiLower(args[i + 1]);
    i += 2;
  } else if (i < args.size()) {
    cls = ClassOfAlias(args[i]);
    if (cls.empty()) {
      std::fprintf(stdout, "%s - Alias not found.\r\r\n", args[i].c_str());
      return 44135;
    }
    ++i;
  }
  if (i + 1 >= args.size() || AsciiLower(args[i]) != "get" || cls.empty()) {
    std::fputs("ERROR:\r\r\nDescription = Invalid query\r\r\n\r\r\n", stdout);
    return 44210;
  }
  const std::string& property = args[i + 1];
  std::optional<std::string> value = Value(cls, property);
  if (!value) {
    std::fputs("Node - LOCALHOST\r\r\nERROR:\r\r\nDescription = Invalid query\r\r\n\r\r\n", stdout);
    return 44210;
  }
  size_t width = std::max(property.size(), value->size()) + 2;
  Line(property, width);
  Line(*value, width);
  std::fputs("\r\r\n", stdout);
  return 0;
}
