// Facts about the machine's hardware and session, in the terms of the Windows queries that give
// them (CPUID, IsProcessorFeaturePresent, GetNativeSystemInfo, GlobalMemoryStatusEx,
// GetSystemPowerStatus, the screen device context, WMI classes, SetupAPI display adapters).
//
// Every fact comes from the host (CPUID, /proc, /sys, X11) unless machine.json's "facts" fixes it,
// so tests and the demo can describe a machine the host is not. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  friend bool operator==(const CpuidRegisters&, const CpuidRegisters&) = default;
};

// CPUID of `leaf` (sub-leaf 0). Facts "processor_vendor" (12 characters, leaf 0), "processor_brand"
// (leaves 0x80000002 to 0x80000004) and "processor_flags" ({"vmx", "svm", "hypervisor", "avx",
// "avx2", "aes", "movbe"}: true or false) replace the host's answer. All zero on a host without
// CPUID.
CpuidRegisters Cpuid(uint32_t leaf);

// IsProcessorFeaturePresent. 20 (second-level address translation): the host's "ept" or "npt" flag;
// 21 (virtualization enabled by firmware): /dev/kvm exists. Fact "processor_features" ({"20": true,
// ...}) fixes them; other features are absent.
bool IsProcessorFeaturePresent(uint32_t feature);

// GetNativeSystemInfo's processor architecture (0 x86, 5 ARM, 9 x64, 12 ARM64, 0xFFFF unknown);
// fact "processor_architecture" (a number) fixes it.
uint16_t NativeProcessorArchitecture();

struct MemoryStatus {
  uint64_t total_physical = 0;
  uint64_t available_physical = 0;
};
// GlobalMemoryStatusEx (/proc/meminfo; facts "total_memory_bytes", "available_memory_bytes").
std::optional<MemoryStatus> GlobalMemoryStatus();
// GetPhysicallyInstalledSystemMemory in KiB: the host's memory blocks; fact "installed_memory_kib".
std::optional<uint64_t> PhysicallyInstalledMemoryKiB();

// The user default locale's ISO 639 language and ISO 3166 country names; either is empty when
// unknown. From machine.json's "locale" ("zh-CN"), or the host's locale when that is empty.
struct LocaleNames {
  std::string language;
  std::string country;
};
LocaleNames UserDefaultLocale();

struct PowerStatus {
  uint8_t ac_line_status = 255;  // 0 off line, 1 on line, 255 unknown
  uint8_t battery_flag = 255;    // 128: no system battery, 255: unknown
};
// GetSystemPowerStatus from /sys/class/power_supply; fact "power_status" ({"ac_line_status",
// "battery_flag"}, or false for a failing query).
std::optional<PowerStatus> SystemPowerStatus();

struct ScreenMetrics {
  int width_px = 0;
  int height_px = 0;
  int width_mm = 0;      // HORZSIZE
  int height_mm = 0;     // VERTSIZE
  int logical_dpi = 96;  // LOGPIXELSX
};
// The screen device context: the X display named by DISPLAY (Xft.dpi for the logical DPI, else
// 96); nothing without a display. Fact "screen" ({"width", "height", "width_mm", "height_mm",
// "dpi"}, or false for no screen) fixes it.
std::optional<ScreenMetrics> ScreenDeviceMetrics();

// Win32_BaseBoard "Manufacturer" and "Product" (/sys/class/dmi/id; facts "board_manufacturer",
// "board_product"); empty when unknown.
std::string BaseBoardManufacturer();
std::string BaseBoardProduct();

// Win32_ComputerSystem "HypervisorPresent": the CPUID hypervisor bit; fact "hypervisor_present".
bool HypervisorPresent();

// The display adapters that SetupAPI lists with their driver facts: the host's PCI display
// devices (/sys/bus/pci, names from pci.ids); fact "display_adapters" (a list of objects with
// these member names) replaces them.
struct DisplayAdapter {
  std::string name;          // device description, "NVIDIA GeForce GTX 1050"
  std::string manufacturer;  // "NVIDIA"
  std::string hardware_id;   // "PCI\VEN_10DE&DEV_1C81&SUBSYS_00000000&REV_A1"
  std::string driver_version;
  std::string driver_date;  // "6-24-2020", as the driver key stores "DriverDate"
};
std::vector<DisplayAdapter> DisplayAdapters();

// "displayName" of every AntiVirusProduct of the security center (fact "security_products", a
// list of texts; none otherwise: the host has no security center).
std::vector<std::string> SecurityCenterProducts();

// Whether the host block device holding `host_folder` is solid-state (its disk's "rotational"
// flag is 0); nothing when the device cannot be found (an overlay or memory file system). For a
// drive whose machine.json "solid_state" is "host".
std::optional<bool> HostFolderOnSolidState(const std::string& host_folder);

// The product's virtualization driver: loads the driver file at `driver_path` (a Windows path)
// as a demand-start kernel service and asks its device. The reply is 0x2000 (virtualization
// enabled) or 0x1000 (disabled) from the host's KVM availability or fact
// "virtualization_firmware_enabled". Not started when the driver file is missing (on Windows also
// when the service cannot be created or started); started without a reply when its device does
// not answer (only on Windows).
struct VirtualizationDriverAnswer {
  bool started = false;
  std::optional<uint32_t> reply;
};
VirtualizationDriverAnswer AskVirtualizationDriver(const std::string& driver_path);

}  // namespace platform
