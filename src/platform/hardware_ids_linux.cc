/*
 * Each of the three public functions looks for a fact fixed in machine.json first and asks the
 * host only when there is none it can use. Host answers come from one-line attribute files under
 * /sys and from CPUID, or from /proc/cpuinfo on other processors. An attribute that cannot be read
 * becomes an empty text rather than an error, so the adapter and disk scans go on with defaults or
 * move to the next device. Both scans sort what they find, because a directory is listed in no
 * fixed order.
 */
#include "platform/hardware_ids.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/machine.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string Trim(std::string text) {
  const char* blanks = " \t\r\n";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// Writes `mac` only when all six fields parse, so on failure the caller's adapter keeps its zero
// address.
bool ParseMac(const std::string& text, std::array<uint8_t, 6>& mac) {
  unsigned v[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
    return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
  return true;
}

// A JSON null counts as present here, which is how "disk_identity": null can mean a machine
// without a readable disk.
const nlohmann::json* Fact(const char* name) {
  const nlohmann::json& facts = Machine().facts;
  auto it = facts.find(name);
  return it == facts.end() ? nullptr : &*it;
}

std::vector<NetworkAdapter> HostAdapters() {
  struct Found {
    int index;
    NetworkAdapter adapter;
  };
  std::vector<Found> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
    const fs::path& dir = entry.path();
    int arp_type = std::atoi(ReadLine(dir / "type").c_str());
    if (arp_type == 772) continue;  // loopback
    NetworkAdapter adapter;
    adapter.name = dir.filename().string();
    ParseMac(ReadLine(dir / "address"), adapter.mac);
    bool wireless = fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
    std::string device =
        fs::exists(dir / "device", ec) ? fs::canonical(dir / "device", ec).string() : std::string();
    if (arp_type == 512) {
      adapter.type = kAdapterTypePpp;
    } else if (wireless) {
      adapter.type = kAdapterTypeWireless;
    }
    if (wireless) {
      adapter.rating = 1;
    } else if (arp_type == 1 && !device.empty()) {
      // Both tests are needed: a USB adapter's path runs through the PCI host controller and so
      // contains "/pci" as well as "/usb". It gets 2, an adapter directly on PCI gets 0.
      adapter.rating =
          device.find("/usb") == std::string::npos && device.find("/pci") != std::string::npos ? 0
                                                                                               : 2;
    }
    found.push_back({std::atoi(ReadLine(dir / "ifindex").c_str()), adapter});
  }
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.index < b.index; });
  std::vector<NetworkAdapter> adapters;
  for (auto& f : found) adapters.push_back(f.adapter);
  return adapters;
}

bool StartsWithAlnum(const std::string& text) {
  return !text.empty() && std::isalnum(static_cast<unsigned char>(text[0]));
}

std::optional<DiskIdentity> HostDisk() {
  std::vector<fs::path> disks;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/block", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0 ||
        name.rfind("dm-", 0) == 0 || name.rfind("md", 0) == 0 || name.rfind("sr", 0) == 0)
      continue;
    disks.push_back(entry.path());
  }
  // The order is by name, so "nvme0n1" is tried before "sda".
  std::sort(disks.begin(), disks.end());
  for (const fs::path& disk : disks) {
    fs::path device = disk / "device";
    DiskIdentity id{Trim(ReadLine(device / "serial")), Trim(ReadLine(device / "model")),
                    Trim(ReadLine(device / "rev"))};
    if (id.revision.empty()) id.revision = Trim(ReadLine(device / "firmware_rev"));
    if (id.serial.empty()) id.serial = Trim(ReadLine(disk / "serial"));
    // A serial or a model alone is enough; a disk with neither is passed over, whatever its
    // revision says.
    if (StartsWithAlnum(id.serial) || StartsWithAlnum(id.model)) return id;
  }
  return std::nullopt;
}

std::string HostBrand() {
#if defined(__x86_64__) || defined(__i386__)
  // Three leaves of four 4-byte registers make the 48 bytes; leaf 0x80000003, for one, fills
  // regs[4] to regs[7], bytes 16 to 31.
  unsigned regs[12] = {};
  unsigned max = __get_cpuid_max(0x80000000, nullptr);
  if (max < 0x80000004) return "";
  for (unsigned leaf = 0; leaf < 3; ++leaf)
    __get_cpuid(0x80000002 + leaf, &regs[4 * leaf], &regs[4 * leaf + 1], &regs[4 * leaf + 2],
                &regs[4 * leaf + 3]);
  // The extra byte ends the string when the processor fills all 48.
  char brand[49] = {};
  std::memcpy(brand, regs, 48);
  return std::string(brand);
#else
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return Trim(line.substr(line.find(':') + 1));
  return "";
#endif
}

}  // namespace

std::vector<NetworkAdapter> NetworkAdapters() {
  // A text that is no MAC address still gives one adapter, with a zero address; a fact that is not
  // a string leaves the question to the host.
  if (const nlohmann::json* fixed = Fact("mac_address"); fixed && fixed->is_string()) {
    NetworkAdapter adapter;
    adapter.name = "fixed";
    adapter.rating = 0;
    ParseMac(fixed->get<std::string>(), adapter.mac);
    return {adapter};
  }
  return HostAdapters();
}

std::optional<DiskIdentity> FirstDiskIdentity() {
  if (const nlohmann::json* fixed = Fact("disk_identity")) {
    // Anything but an object means no disk, and the host is not asked.
    if (!fixed->is_object()) return std::nullopt;
    return DiskIdentity{fixed->value("serial", ""), fixed->value("model", ""),
                        fixed->value("revision", "")};
  }
  return HostDisk();
}

std::string ProcessorBrandString() {
  if (const nlohmann::json* fixed = Fact("processor_brand"); fixed && fixed->is_string())
    return fixed->get<std::string>();
  return HostBrand();
}

}  // namespace platform
