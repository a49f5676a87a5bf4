/*
 * Reads small facts about the machine and turns them into the texts and numbers that requests and
 * reports use. Many facts come in pairs: one function fetches raw values from the platform, the
 * registry or a command, and its `Of` partner decides on them without touching the machine.
 * Missing input ends in a fallback such as "DEFAULT_VALUE", "-1", 0 or an empty text. Apart from
 * the session id nothing is cached here, so a repeated call asks again.
 */
#include "env/system_facts.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <thread>

#include "env/command_runner.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "state/utilities.h"

namespace env {
namespace {

using platform::CpuidRegisters;
using state::RegRoot;

constexpr char kDefaultValue[] = "DEFAULT_VALUE";

// Appends the four bytes lowest first, the order in which CPUID packs text into registers:
// 0x756E6547 becomes "Genu".
void AppendWord(std::string& text, uint32_t word) {
  for (int i = 0; i < 4; ++i) text += static_cast<char>((word >> (8 * i)) & 0xFF);
}

// Replaces every occurrence of `what`, scanning on after each replacement.
void RemoveAll(std::string& text, std::string_view what) {
  // After an erase the search resumes at the same index, where the following text has moved up.
  // `what` must not be empty: an empty text is found at every position and the loop would not end.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
}

// `value` with `decimals` digits after a '.': printf's "%.Nf" would take the process locale's
// separator, which the desktop toolkit sets from the user's settings.
std::string FixedText(double value, int decimals) {
  char text[64];
  auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(text, end) : std::string();
}

}  // namespace

int CpuVendorOf(const CpuidRegisters& leaf0) {
  // The eax of leaf 0 is the highest basic leaf the processor answers.
  if (leaf0.eax < 1) return kCpuUnknown;
  std::string id;
  // The vendor text lies in ebx, edx, ecx, in that order: "Genu", "ineI", "ntel". Any other order
  // would match neither name.
  AppendWord(id, leaf0.ebx);
  AppendWord(id, leaf0.edx);
  AppendWord(id, leaf0.ecx);
  if (id == "GenuineIntel") return kCpuIntel;
  if (id == "AuthenticAMD") return kCpuAmd;
  return kCpuOther;
}

std::string CpuBrandOf(const std::array<CpuidRegisters, 3>& leaves) {
  std::string bytes;
  for (const CpuidRegisters& r : leaves) {
    // Unlike the vendor text, the brand runs through the registers in their plain order. Three
    // leaves of 16 bytes give 48, so bytes[0] below exists, and a text without a zero byte is
    // returned whole.
    for (uint32_t w : {r.eax, r.ebx, r.ecx, r.edx}) AppendWord(bytes, w);
  }
  if (bytes[0] == '\0') return "";
  return bytes.substr(0, bytes.find('\0'));
}

CpuIdentity CpuVendorAndBrand() {
  CpuIdentity id;
  id.vendor = CpuVendorOf(platform::Cpuid(0));
  // Leaf 0x80000000 reports the highest extended leaf. The brand needs all leaves up to
  // 0x80000004; on a processor without them it stays empty.
  if (platform::Cpuid(0x80000000u).eax >= 0x80000004u) {
    id.brand = CpuBrandOf(
        {platform::Cpuid(0x80000002u), platform::Cpuid(0x80000003u), platform::Cpuid(0x80000004u)});
  }
  return id;
}

std::string CpuVendorName(int vendor) {
  switch (vendor) {
    case kCpuIntel:
      return "Intel";
    case kCpuAmd:
      return "AMD";
    case kCpuOther:
      return "Other";
    default:
      return "Unknown";
  }
}

std::string ArchitectureNameOf(uint16_t architecture) {
  switch (architecture) {
    case 0:
      return "x86";
    case 5:
      return "ARM";
    case 6:
      return "IA64";
    case 9:
      return "x64";
    case 12:
      return "ARM64";
    default:
      return "Unknown";
  }
}

std::string ArchitectureName() {
  return ArchitectureNameOf(platform::NativeProcessorArchitecture());
}

std::string SystemVersionText() {
  platform::NtVersion v = platform::NtVersionNumbers();
  // The mask drops whatever the upper half of the build number carries: 0xF0004A65 & 0xFFFF is
  // 19045.
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.build & 0xFFFF);
}

std::string WindowsDescriptionOf(uint32_t major, uint32_t minor, uint32_t build,
                                 uint16_t architecture, std::string_view display_version,
                                 std::string_view release_id) {
  std::string name;
  if (major == 10) {
    // Windows 11 still reports major version 10, so only the build tells them apart: 19045 gives
    // "10", 22631 gives "11".
    name = build < 22000 ? "10" : "11";
  } else if (major == 6) {
    name = minor == 3 ? "8.1" : minor == 2 ? "8" : minor == 1 ? "7" : "";
  }
  std::string text = "Microsoft Windows " + name;
  if (architecture == 9) text += " 64位";
  if (architecture == 0) text += " 32位";
  text += " ";
  // The blank before the version is added even when both texts are empty, so 6.1 on x64 then gives
  // "Microsoft Windows 7 64位 " with a blank at its end.
  text += display_version.empty() ? release_id : display_version;
  return text;
}

std::string WindowsDescription() {
  platform::NtVersion v = platform::NtVersionNumbers();
  const char* key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  return WindowsDescriptionOf(
      v.major, v.minor, v.build & 0xFFFF, platform::NativeProcessorArchitecture(),
      state::ReadRegString(RegRoot::kLocalMachine, key, "DisplayVersion", ""),
      state::ReadRegString(RegRoot::kLocalMachine, key, "ReleaseId", ""));
}

std::string LocaleNameOf(const platform::LocaleNames& names) {
  // The parts fall back separately: language "zh" without a country gives "zh-DEFAULT_VALUE".
  return (names.language.empty() ? kDefaultValue : names.language) + "-" +
         (names.country.empty() ? kDefaultValue : names.country);
}

std::string LocaleName() { return LocaleNameOf(platform::UserDefaultLocale()); }

std::string RegionName() {
  std::string country = platform::UserDefaultLocale().country;
  return country.empty() ? kDefaultValue : platform::AsciiUpper(country);
}

PowerFactsRecord PowerFactsOf(const std::optional<platform::PowerStatus>& status) {
  PowerFactsRecord facts;
  if (!status) return facts;
  // Windows sets bit 0x80 of the battery flag when there is no system battery. The unknown flag
  // 255 contains that bit too, so it also counts as no laptop.
  facts.laptop = (status->battery_flag & 0x80) ? 0 : 1;
  facts.ac_line_status = status->ac_line_status;
  return facts;
}

PowerFactsRecord PowerFacts() { return PowerFactsOf(platform::SystemPowerStatus()); }

std::string DpiTextOf(std::string_view stored, std::optional<int> logical_dpi) {
  if (!stored.empty()) return std::string(stored);
  // A logical DPI of 96 is 100 % scaling, so 144 gives "1.50".
  return FixedText(static_cast<float>(logical_dpi.value_or(0)) / 96.0f, 2);
}

std::string DpiText() {
  std::string stored = state::ReadRegString(
      RegRoot::kCurrentUser, state::ProductPaths::Get().ComponentKey(state::kComponentZenvora),
      "CurrentDpi", "");
  // The screen is asked only when no setting is stored.
  if (!stored.empty()) return stored;
  std::optional<platform::ScreenMetrics> screen = platform::ScreenDeviceMetrics();
  return DpiTextOf("", screen ? std::optional<int>(screen->logical_dpi) : std::nullopt);
}

std::string ScreenInchTextOf(std::optional<std::pair<int, int>> size_mm) {
  if (!size_mm) return "-1";
  double h = size_mm->first, v = size_mm->second;
  // Pythagoras in millimetres, then 25.4 mm to the inch: 344 x 194 mm has a diagonal of about
  // 394.9 mm and gives "15.5".
  return FixedText(std::sqrt(h * h + v * v) / 25.4, 1);
}

std::string ScreenInchText() {
  std::optional<platform::ScreenMetrics> screen = platform::ScreenDeviceMetrics();
  if (!screen) return ScreenInchTextOf(std::nullopt);
  return ScreenInchTextOf(std::make_pair(screen->width_mm, screen->height_mm));
}

std::string BoardManufacturerOf(std::string output) {
  RemoveAll(output, "\r");
  RemoveAll(output, "\n");
  // Blanks inside the name go as well: "Example Board Co." becomes "ExampleBoardCo.".
  RemoveAll(output, " ");
  RemoveAll(output, "Manufacturer");
  return output;
}

std::string BoardManufacturer() {
  return BoardManufacturerOf(RunCommandCaptured("wmic BaseBoard get Manufacturer"));
}

int32_t PhysicalMemoryGibOf(std::optional<uint64_t> installed_kib,
                            std::optional<uint64_t> total_bytes) {
  // KiB >> 20 is whole GiB, so 16777216 KiB gives 16. An installed size below 1 GiB shifts to 0
  // and is treated as unknown.
  if (installed_kib && (*installed_kib >> 20) != 0) {
    return static_cast<int32_t>(*installed_kib >> 20);
  }
  if (!total_bytes) return 0;
  constexpr uint64_t kGib = uint64_t{1} << 30;
  // Windows' total leaves out memory reserved by hardware, so rounding up brings it back towards
  // the installed size: 8,500,000,000 bytes are about 7.9 GiB and give 8.
  return static_cast<int32_t>((*total_bytes + kGib - 1) / kGib);
}

int32_t PhysicalMemoryGib() {
  std::optional<platform::MemoryStatus> memory = platform::GlobalMemoryStatus();
  return PhysicalMemoryGibOf(
      platform::PhysicallyInstalledMemoryKiB(),
      memory ? std::optional<uint64_t>(memory->total_physical) : std::nullopt);
}

// The standard library returns 0 when it cannot tell the number.
int32_t CpuCoreNumber() { return static_cast<int32_t>(std::thread::hardware_concurrency()); }

std::string SessionId() {
  static const std::string id = state::NewGuidString();
  return id;
}

std::optional<std::string> WmiQueryString(std::string_view query, std::string_view property) {
  // The class after "FROM"; only the classes the summary asks are answered.
  std::string upper = platform::AsciiUpper(query);
  size_t from = upper.find(" FROM ");
  if (from == std::string::npos) return std::nullopt;
  std::string cls = upper.substr(from + 6);
  cls = cls.substr(0, cls.find(' '));
  std::string prop = platform::AsciiUpper(property);
  if (cls == "WIN32_PROCESSOR" && prop == "NAME") {
    std::string brand = CpuVendorAndBrand().brand;
    // WMI's Name is the brand without its padding blanks.
    size_t start = brand.find_first_not_of(' ');
    if (start == std::string::npos) return std::nullopt;
    return brand.substr(start);
  }
  if (cls == "WIN32_BASEBOARD" && prop == "PRODUCT") {
    std::string product = platform::BaseBoardProduct();
    if (product.empty()) return std::nullopt;
    return product;
  }
  if (cls == "WIN32_BASEBOARD" && prop == "MANUFACTURER") {
    std::string maker = platform::BaseBoardManufacturer();
    if (maker.empty()) return std::nullopt;
    return maker;
  }
  return std::nullopt;
}

std::string PerformanceModeTextOf(std::optional<uint64_t> mode) {
  if (!mode) return "";
  // Only the low 32 bits of the stored QWORD choose the text.
  switch (static_cast<uint32_t>(*mode)) {
    case 0:
      return "高";
    case 1:
      return "中";
    case 2:
      return "低";
    case 3:
      return "自定义";
    default:
      return "";
  }
}

std::string PerformanceModeText() {
  return PerformanceModeTextOf(state::ReadRegQword(
      RegRoot::kCurrentUser, "SOFTWARE\\Lumacor\\Zenvora\\Settings\\Common", "PerformanceMode"));
}

}  // namespace env
