// Small facts about the machine for requests, reports and the diagnosis summary: processor,
// Windows version and architecture, locale, power supply, screen, board maker, memory, and the
// run's session id. Each fact has its fallback; nothing here logs or throws.
//
// The `...Of` functions are the decisions on given raw facts; the others ask the machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_facts.h"

namespace env {

// Processor vendor numbers and their names: 0 "Unknown", 1 "Intel", 2 "AMD", 3 "Other".
enum CpuVendor : int { kCpuUnknown = 0, kCpuIntel = 1, kCpuAmd = 2, kCpuOther = 3 };

struct CpuIdentity {
  int vendor = kCpuUnknown;
  std::string brand;  // the 48-byte brand text up to its zero; leading blanks stay
};

// From CPUID leaf 0: a highest basic leaf below 1 is Unknown; GenuineIntel, AuthenticAMD, Other.
int CpuVendorOf(const platform::CpuidRegisters& leaf0);
// From the three brand leaves; empty when the first byte is zero.
std::string CpuBrandOf(const std::array<platform::CpuidRegisters, 3>& brand_leaves);
CpuIdentity CpuVendorAndBrand();
std::string CpuVendorName(int vendor);

// 0 "x86", 5 "ARM", 6 "IA64", 9 "x64", 12 "ARM64", else "Unknown".
std::string ArchitectureNameOf(uint16_t architecture);
std::string ArchitectureName();

// "major.minor.build" with the build's low 16 bits.
std::string SystemVersionText();

// "Microsoft Windows 11 64位 23H2": the name from the version numbers, the bit size of x64 and x86
// machines, then " " and "DisplayVersion" (or "ReleaseId" when that is empty).
std::string WindowsDescriptionOf(uint32_t major, uint32_t minor, uint32_t build,
                                 uint16_t architecture, std::string_view display_version,
                                 std::string_view release_id);
std::string WindowsDescription();

// "zh-CN": ISO 639 language, "-", ISO 3166 country; a part that is unknown is "DEFAULT_VALUE".
std::string LocaleNameOf(const platform::LocaleNames& names);
std::string LocaleName();
// The ISO 3166 country in upper case; "DEFAULT_VALUE" when unknown.
std::string RegionName();

struct PowerFactsRecord {
  uint8_t laptop = 0;
  uint32_t ac_line_status = 255;
  // Never filled: the power-status query has no such member.
  int32_t power_strategy = 0;
  friend bool operator==(const PowerFactsRecord&, const PowerFactsRecord&) = default;
};
PowerFactsRecord PowerFactsOf(const std::optional<platform::PowerStatus>& status);
PowerFactsRecord PowerFacts();

// "CurrentDpi" of the store's settings when set, else the screen's DPI / 96 with two decimals
// ("0.00" without a screen).
std::string DpiTextOf(std::string_view stored, std::optional<int> logical_dpi);
std::string DpiText();
// The screen diagonal in inches with one decimal ("15.5"); "-1" without a screen.
std::string ScreenInchTextOf(std::optional<std::pair<int, int>> size_mm);
std::string ScreenInchText();

// The maker's name from "wmic BaseBoard get Manufacturer": every "\r", "\n", blank and
// "Manufacturer" removed.
std::string BoardManufacturerOf(std::string output);
std::string BoardManufacturer();

// Installed memory in GiB: the installed KiB >> 20, else the total physical bytes in GiB rounded
// up; 0 when neither is known.
int32_t PhysicalMemoryGibOf(std::optional<uint64_t> installed_kib,
                            std::optional<uint64_t> total_bytes);
int32_t PhysicalMemoryGib();
// Hardware threads.
int32_t CpuCoreNumber();

// The run's session id, a new GUID text taken once per process.
std::string SessionId();

// The first object's string property of a WQL query in ROOT\CIMV2 ("SELECT * FROM
// Win32_Processor", "Name"); nothing when the class or property is not answered.
std::optional<std::string> WmiQueryString(std::string_view query, std::string_view property);

// "PerformanceMode" of the store's common settings: 0 "高", 1 "中", 2 "低", 3 "自定义", else "".
std::string PerformanceModeTextOf(std::optional<uint64_t> mode);
std::string PerformanceModeText();

}  // namespace env
