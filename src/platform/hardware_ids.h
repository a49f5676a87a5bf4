// The hardware facts a machine identifier is made from: network adapters with their MAC
// addresses, the identity of the first readable disk, and the processor's brand string. Each can
// be fixed by machine.json ("facts": "mac_address" as "aa:bb:cc:dd:ee:ff" or "" for an adapter
// without a readable address, "disk_identity" as {"serial", "model", "revision"} or null for no
// readable disk, "processor_brand"); otherwise they come from the host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t kAdapterTypeEthernet = 6;
inline constexpr uint32_t kAdapterTypePpp = 23;
inline constexpr uint32_t kAdapterTypeWireless = 71;

struct NetworkAdapter {
  std::string name;
  std::array<uint8_t, 6> mac{};
  uint32_t type = kAdapterTypeEthernet;
  // From the adapter's connection settings, lower is better: 0 a wired PCI adapter, 1 wireless,
  // 2 another wired adapter (USB, ...), 3 anything else (virtual adapters).
  int rating = 3;
};

// In the order the system lists them (GetAdaptersInfo), loopback left out.
std::vector<NetworkAdapter> NetworkAdapters();

struct DiskIdentity {
  std::string serial;
  std::string model;
  std::string revision;
};
// The first disk that answers with a serial number or model; nothing when none does.
std::optional<DiskIdentity> FirstDiskIdentity();

// The 48-byte brand string of the extended processor leaves, up to its first zero byte.
std::string ProcessorBrandString();

struct ProcessorFeatures {
  bool avx = false;
  bool avx2 = false;
  bool aes = false;
  bool movbe = false;
};
// From the processor's feature leaves 1 and 7, as Cpuid answers them (so the emulated machine's
// "processor_flags" fix them).
ProcessorFeatures ReadProcessorFeatures();

}  // namespace platform
