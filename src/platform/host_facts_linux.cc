// Host facts on Linux: CPUID, /proc, /sys and the X display, each overridable by machine.json.
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/files.h"
#include "platform/host_facts.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/x11_display_linux.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A JSON null counts as absent, so the host answers. Facts that must say "there is none", such as
// "screen" and "power_status", therefore use false.
const json* Fact(const char* name) {
  const json& facts = Machine().facts;
  auto it = facts.find(name);
  return it == facts.end() || it->is_null() ? nullptr : &*it;
}

// Gives the first line without trailing blanks, or an empty text when the file cannot be read;
// callers take empty as "unknown" or, through strtoul, as 0.
std::string ReadSysText(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// The flags line of /proc/cpuinfo, with a blank on either side of every flag.
const std::string& CpuFlags() {
  // Read once and kept for the life of the process. Only the first "flags" line counts, which is
  // the first processor's.
  static const std::string flags = [] {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("flags", 0) == 0) {
        auto colon = line.find(':');
        if (colon != std::string::npos) return " " + line.substr(colon + 1) + " ";
      }
    }
    return std::string();
  }();
  return flags;
}

bool HasCpuFlag(const char* flag) {
  // The blanks on both sides make this a whole-word search: "avx" does not match inside "avx2".
  return CpuFlags().find(std::string(" ") + flag + " ") != std::string::npos;
}

CpuidRegisters HostCpuid(uint32_t leaf) {
  CpuidRegisters r;
#if defined(__x86_64__) || defined(__i386__)
  // The top bit of `leaf` selects the basic or the extended range, each with its own highest leaf.
  // A leaf above it returns zeros, because the instruction itself may answer with another leaf's
  // data.
  uint32_t max = __get_cpuid_max(leaf & 0x80000000u, nullptr);
  if (max == 0 || leaf > max) return r;
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
#endif
  return r;
}

// Packs four characters into a register with the first in the lowest byte, as CPUID returns text:
// "Genu" becomes 0x756E6547. Positions past the end of the text count as zero bytes.
uint32_t Word(const std::string& text, size_t at) {
  uint32_t w = 0;
  for (size_t i = 0; i < 4; ++i) {
    unsigned char c = at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    w |= static_cast<uint32_t>(c) << (8 * i);
  }
  return w;
}

void SetBit(uint32_t& reg, int bit, const json& flags, const char* name) {
  auto it = flags.find(name);
  // A flag that is not named, or is not a boolean, leaves the host's bit as it was.
  if (it == flags.end() || !it->is_boolean()) return;
  if (it->get<bool>()) {
    reg |= 1u << bit;
  } else {
    reg &= ~(1u << bit);
  }
}

std::optional<uint64_t> FactNumber(const char* name) {
  const json* f = Fact(name);
  // A negative number, a fraction or a text is treated as no fact, and the caller falls back to
  // the host.
  if (f && f->is_number_unsigned()) return f->get<uint64_t>();
  return std::nullopt;
}

// "/proc/meminfo" values in bytes, by name.
std::map<std::string, uint64_t> MemInfo() {
  std::map<std::string, uint64_t> values;
  std::ifstream in("/proc/meminfo");
  std::string name;
  uint64_t kib = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // A line such as "MemTotal:  16384 kB" is stored as "MemTotal" = 16777216; a line without a
    // number after its name is skipped.
    if (fields >> name >> kib) {
      if (!name.empty() && name.back() == ':') name.pop_back();
      values[name] = kib * 1024;
    }
  }
  return values;
}

LocaleNames ParseLocaleTag(std::string tag) {
  // "zh-CN", "en_US.UTF-8", "de_DE@euro": language, then country, up to the encoding.
  tag = tag.substr(0, tag.find_first_of(".@"));
  LocaleNames names;
  // Without a separator `sep` is npos, so the whole tag is the language and the country stays
  // empty.
  size_t sep = tag.find_first_of("-_");
  std::string language = tag.substr(0, sep);
  // These locales name no language; "C.UTF-8" arrives here as "C" after the cut above and gives
  // two empty names.
  if (language == "C" || language == "POSIX") return names;
  names.language = AsciiLower(language);
  if (sep != std::string::npos) names.country = AsciiUpper(tag.substr(sep + 1));
  return names;
}

// Opens its own connection for each call and closes it before returning the metrics. An unset or
// empty DISPLAY, or a display that does not open, gives nothing.
std::optional<ScreenMetrics> X11Screen() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return std::nullopt;
  Display* display = OpenXDisplay(name);
  if (!display) return std::nullopt;
  int screen = DefaultScreen(display);
  ScreenMetrics m;
  m.width_px = DisplayWidth(display, screen);
  m.height_px = DisplayHeight(display, screen);
  m.width_mm = DisplayWidthMM(display, screen);
  m.height_mm = DisplayHeightMM(display, screen);
  // The desktop's scaling, as Windows' system DPI is: the Xft.dpi resource when set.
  if (char* resources = XResourceManagerString(display)) {
    XrmInitialize();
    if (XrmDatabase db = XrmGetStringDatabase(resources)) {
      char* type = nullptr;
      XrmValue value;
      if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        // The value belongs to the database, so it is converted before XrmDestroyDatabase. Text
        // that is no positive number leaves the default of 96.
        int dpi = std::atoi(value.addr);
        if (dpi > 0) m.logical_dpi = dpi;
      }
      XrmDestroyDatabase(db);
    }
  }
  // Closed last, because the resource string parsed above belongs to the connection.
  XCloseDisplay(display);
  return m;
}

// Vendor and device names of pci.ids (Debian's pci.ids package).
struct PciNames {
  std::string vendor;
  std::string device;
};

// Walks pci.ids, where a vendor line starts in the first column ("10de  NVIDIA"), its devices
// follow after one tab and their subsystems after two. A name that is not found stays empty.
PciNames LookUpPciNames(uint32_t vendor, uint32_t device) {
  PciNames names;
  for (const char* file : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    std::ifstream in(file);
    // The second path is tried only when the first cannot be opened, not when the first lacks the
    // device.
    if (!in) continue;
    char vendor_hex[5], device_hex[5];
    // Four lower-case digits, the way the file writes its numbers, so the comparisons below can be
    // plain text.
    std::snprintf(vendor_hex, sizeof vendor_hex, "%04x", vendor);
    std::snprintf(device_hex, sizeof device_hex, "%04x", device);
    std::string line;
    bool in_vendor = false;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] != '\t') {
        // The next vendor line ends the block; reading on could match the same device number under
        // another vendor.
        if (in_vendor) break;
        if (line.rfind(vendor_hex, 0) == 0 && line.size() > 6) {
          in_vendor = true;
          // The name starts after four digits and two blanks, at 6; for a device the leading tab
          // moves it to 7.
          names.vendor = line.substr(6);
        }
      } else if (in_vendor && line.size() > 7 && line[1] != '\t' &&
                 line.compare(1, 4, device_hex) == 0) {
        names.device = line.substr(7);
        break;
      }
    }
    return names;
  }
  return names;
}

// The file's modification day in UTC, without leading zeros: tm_mon 5, tm_mday 24 and tm_year 120
// give "6-24-2020". Empty when the file does not exist.
std::string FileDate(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  std::tm tm{};
  gmtime_r(&st.st_mtime, &tm);
  return std::to_string(tm.tm_mon + 1) + "-" + std::to_string(tm.tm_mday) + "-" +
         std::to_string(tm.tm_year + 1900);
}

std::vector<DisplayAdapter> HostDisplayAdapters() {
  std::vector<DisplayAdapter> adapters;
  std::error_code ec;
  std::vector<fs::path> devices;
  for (const auto& entry : fs::directory_iterator("/sys/bus/pci/devices", ec)) {
    devices.push_back(entry.path());
  }
  // Directory order is not fixed; sorting by PCI address lists the adapters in the same order on
  // each call.
  std::sort(devices.begin(), devices.end());
  utsname uts{};
  ::uname(&uts);
  for (const fs::path& dev : devices) {
    uint32_t cls = std::strtoul(ReadSysText(dev / "class").c_str(), nullptr, 16);
    // The base class is the top byte of the 24-bit class: 0x030000 gives 0x03. An unreadable class
    // reads as 0 and is skipped too.
    if ((cls >> 16) != 0x03) continue;  // display controllers
    uint32_t vendor = std::strtoul(ReadSysText(dev / "vendor").c_str(), nullptr, 16);
    uint32_t device = std::strtoul(ReadSysText(dev / "device").c_str(), nullptr, 16);
    uint32_t sub_vendor = std::strtoul(ReadSysText(dev / "subsystem_vendor").c_str(), nullptr, 16);
    uint32_t sub_device = std::strtoul(ReadSysText(dev / "subsystem_device").c_str(), nullptr, 16);
    uint32_t revision = std::strtoul(ReadSysText(dev / "revision").c_str(), nullptr, 16);
    PciNames names = LookUpPciNames(vendor, device);
    DisplayAdapter a;
    char id[80];
    // SUBSYS holds the subsystem device before its vendor: vendor 0x1043 with device 0x85D8 is
    // written as 85D81043.
    std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", vendor, device,
                  sub_device, sub_vendor, revision);
    a.hardware_id = id;
    a.manufacturer = names.vendor.empty() ? "Unknown" : names.vendor;
    a.name = names.device.empty() ? a.manufacturer + " display adapter" : names.device;
    // The driver is the kernel module bound to the device: its version, else the kernel's.
    fs::path driver = fs::read_symlink(dev / "driver", ec);
    std::string module_version;
    // `ec` is set when no driver is bound to the device. Modules without a version file leave the
    // text empty as well, and in both cases the kernel release is used.
    if (!ec) module_version = ReadSysText("/sys/module" / driver.filename() / "version");
    a.driver_version = module_version.empty() ? uts.release : module_version;
    // The date is that of the running kernel's module directory, so all adapters in the list share
    // it.
    a.driver_date = FileDate(fs::path("/lib/modules") / uts.release);
    adapters.push_back(std::move(a));
  }
  return adapters;
}

}  // namespace

// Starts from the host's registers and lets each fact replace only the leaves and bits it
// describes, so the rest of an answer remains the host's. HypervisorPresent reads its bit through
// here and follows "processor_flags" in the same way.
CpuidRegisters Cpuid(uint32_t leaf) {
  CpuidRegisters r = HostCpuid(leaf);
  if (const json* vendor = Fact("processor_vendor"); vendor && vendor->is_string() && leaf == 0) {
    std::string v = vendor->get<std::string>();
    // The highest basic leaf is raised to at least 1, so that a caller who checks it first still
    // goes on to ask for the feature leaf, even on a host without CPUID.
    r.eax = std::max<uint32_t>(r.eax, 1);
    r.ebx = Word(v, 0);
    // The vendor text runs through EBX, EDX and then ECX: "GenuineIntel" is split into "Genu",
    // "ineI" and "ntel".
    r.edx = Word(v, 4);
    r.ecx = Word(v, 8);
  }
  if (const json* brand = Fact("processor_brand"); brand && brand->is_string()) {
    std::string b = brand->get<std::string>();
    // Padded with zero bytes or cut, so that the three leaves together hold exactly 48 bytes.
    b.resize(48, '\0');
    // Without this a host with fewer extended leaves would make callers conclude that there is no
    // brand string.
    if (leaf == 0x80000000u) r.eax = std::max<uint32_t>(r.eax, 0x80000004u);
    if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
      // Each leaf carries 16 characters: 0x80000003 starts at 16 and returns characters 16 to 31
      // in EAX, EBX, ECX and EDX.
      size_t at = (leaf - 0x80000002u) * 16;
      r = {Word(b, at), Word(b, at + 4), Word(b, at + 8), Word(b, at + 12)};
    }
  }
  if (const json* flags = Fact("processor_flags"); flags && flags->is_object()) {
    // Each flag is a single bit of one leaf and register, so a flag affects no other leaf.
    if (leaf == 1) {
      SetBit(r.ecx, 5, *flags, "vmx");
      SetBit(r.ecx, 31, *flags, "hypervisor");
      SetBit(r.ecx, 28, *flags, "avx");
      SetBit(r.ecx, 25, *flags, "aes");
      SetBit(r.ecx, 22, *flags, "movbe");
    } else if (leaf == 7) {
      SetBit(r.ebx, 5, *flags, "avx2");
    } else if (leaf == 0x80000001u) {
      SetBit(r.ecx, 2, *flags, "svm");
    }
  }
  return r;
}

bool IsProcessorFeaturePresent(uint32_t feature) {
  if (const json* f = Fact("processor_features"); f && f->is_object()) {
    // JSON object keys are texts, so feature 20 is looked up as "20". A feature the fact does not
    // list is still answered by the host below.
    auto it = f->find(std::to_string(feature));
    if (it != f->end() && it->is_boolean()) return it->get<bool>();
  }
  switch (feature) {
    case 20:
      return HasCpuFlag("ept") || HasCpuFlag("npt");
    case 21: {
      std::error_code ec;
      return fs::exists("/dev/kvm", ec);
    }
    default:
      return false;
  }
}

uint16_t NativeProcessorArchitecture() {
  if (auto f = FactNumber("processor_architecture")) return static_cast<uint16_t>(*f);
  utsname uts{};
  if (::uname(&uts) != 0) return 0xFFFF;
  std::string m = uts.machine;
  if (m == "x86_64") return 9;
  if (m == "i386" || m == "i486" || m == "i586" || m == "i686") return 0;
  // Has to come before the "arm" prefix test, which would take "arm64" for 32-bit ARM; "armv7l"
  // does belong there and gives 5.
  if (m == "aarch64" || m == "arm64") return 12;
  if (m.rfind("arm", 0) == 0) return 5;
  if (m == "ia64") return 6;
  return 0xFFFF;
}

std::optional<MemoryStatus> GlobalMemoryStatus() {
  std::map<std::string, uint64_t> info = MemInfo();
  MemoryStatus s;
  // The two values are fixed independently. A name missing from /proc/meminfo reads as 0 through
  // the map's operator[].
  s.total_physical = FactNumber("total_memory_bytes").value_or(info["MemTotal"]);
  s.available_physical = FactNumber("available_memory_bytes").value_or(info["MemAvailable"]);
  // A total of 0 means the query failed; an available amount of 0 is still reported.
  if (s.total_physical == 0) return std::nullopt;
  return s;
}

std::optional<uint64_t> PhysicallyInstalledMemoryKiB() {
  if (auto f = FactNumber("installed_memory_kib")) return *f;
  // Online memory blocks count what the firmware handed over, closer to the modules' sum than
  // MemTotal, which the kernel's own reservations reduce.
  const fs::path memory = "/sys/devices/system/memory";
  // The file holds hexadecimal digits without a prefix: "8000000" is 134217728 bytes, or 128 MiB.
  uint64_t block = std::strtoull(ReadSysText(memory / "block_size_bytes").c_str(), nullptr, 16);
  if (block == 0) return std::nullopt;
  // Counted by name only: reading every block's "online" file costs milliseconds, and blocks
  // are taken off line only by hand.
  uint64_t blocks = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(memory, ec)) {
    const std::string name = entry.path().filename();
    // The digit after "memory" picks out the block folders, such as "memory12", from the other
    // entries of this directory.
    if (name.size() > 6 && name.rfind("memory", 0) == 0 && std::isdigit(name[6])) ++blocks;
  }
  if (blocks == 0) return std::nullopt;
  // 128 blocks of 134217728 bytes give 16777216 KiB, which is 16 GiB.
  return blocks * block / 1024;
}

LocaleNames UserDefaultLocale() {
  if (!Machine().locale.empty()) return ParseLocaleTag(Machine().locale);
  // In the order of precedence for messages: the first variable that is set and not empty decides,
  // even when it is "C" and yields no names.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return ParseLocaleTag(value);
  }
  return {};
}

std::optional<PowerStatus> SystemPowerStatus() {
  if (const json* f = Fact("power_status")) {
    // Any fact that is not an object, such as false, stands for a failing query.
    if (!f->is_object()) return std::nullopt;
    PowerStatus s;
    s.ac_line_status = f->value("ac_line_status", 255);
    s.battery_flag = f->value("battery_flag", 255);
    return s;
  }
  bool has_mains = false, mains_online = false, has_battery = false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/power_supply", ec)) {
    std::string type = ReadSysText(entry.path() / "type");
    if (type == "Mains") {
      has_mains = true;
      mains_online = mains_online || ReadSysText(entry.path() / "online") == "1";
    } else if (type == "Battery" && ReadSysText(entry.path() / "present") != "0") {
      has_battery = true;
    }
  }
  PowerStatus s;
  // A machine without supplies is a desktop on the mains, as Windows reports one.
  s.ac_line_status = (!has_mains && !has_battery) || mains_online ? 1 : 0;
  // 0 says only that there is a battery; its charge is not read here.
  s.battery_flag = has_battery ? 0 : 128;
  return s;
}

std::optional<ScreenMetrics> ScreenDeviceMetrics() {
  if (const json* f = Fact("screen")) {
    // With the fact set, the X display is never opened: a non-object means no screen, and an
    // object gets defaults for the members it lacks.
    if (!f->is_object()) return std::nullopt;
    ScreenMetrics m;
    m.width_px = f->value("width", 1920);
    m.height_px = f->value("height", 1080);
    m.width_mm = f->value("width_mm", 0);
    m.height_mm = f->value("height_mm", 0);
    m.logical_dpi = f->value("dpi", 96);
    return m;
  }
  return X11Screen();
}

std::string BaseBoardManufacturer() {
  // A fixed text is used even when it is empty; only a missing fact or one that is not a string
  // leads to the host's DMI data.
  if (const json* f = Fact("board_manufacturer"); f && f->is_string()) return f->get<std::string>();
  return ReadSysText("/sys/class/dmi/id/board_vendor");
}

std::string BaseBoardProduct() {
  if (const json* f = Fact("board_product"); f && f->is_string()) return f->get<std::string>();
  return ReadSysText("/sys/class/dmi/id/board_name");
}

bool HypervisorPresent() {
  if (const json* f = Fact("hypervisor_present"); f && f->is_boolean()) return f->get<bool>();
  return (Cpuid(1).ecx >> 31) & 1;
}

std::vector<DisplayAdapter> DisplayAdapters() {
  // A list replaces the host's adapters even when it is empty, which describes a machine without
  // any. Entries that are not objects are dropped, and missing members become empty texts.
  if (const json* f = Fact("display_adapters"); f && f->is_array()) {
    std::vector<DisplayAdapter> adapters;
    for (const json& a : *f) {
      if (!a.is_object()) continue;
      adapters.push_back({a.value("name", ""), a.value("manufacturer", ""),
                          a.value("hardware_id", ""), a.value("driver_version", ""),
                          a.value("driver_date", "")});
    }
    return adapters;
  }
  return HostDisplayAdapters();
}

std::vector<std::string> SecurityCenterProducts() {
  std::vector<std::string> names;
  if (const json* f = Fact("security_products"); f && f->is_array()) {
    for (const json& n : *f) {
      if (n.is_string()) names.push_back(n.get<std::string>());
    }
  }
  return names;
}

std::optional<bool> HostFolderOnSolidState(const std::string& host_folder) {
  // A drive folder made later lies on the device of its nearest existing parent.
  struct stat st {};
  fs::path folder = host_folder;
  while (::stat(folder.c_str(), &st) != 0) {
    // Ends the climb once the path is only the root or empty, where parent_path would lead no
    // further.
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
  }
  std::error_code ec;
  // Resolves the link named by device number, such as 8:1, to the device's own folder in /sys.
  // File systems without a block device have no such link; `ec` is then set and the loop is
  // skipped.
  fs::path device = fs::canonical(
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)),
      ec);
  // A partition's flags are its disk's; a mapped device (LVM, crypt) asks its first backing disk.
  for (int depth = 0; !ec && depth < 4; ++depth) {
    if (fs::exists(device / "partition", ec)) device = device.parent_path();
    std::string rotational = ReadSysText(device / "queue" / "rotational");
    fs::path slaves = device / "slaves";
    fs::directory_iterator it(slaves, ec);
    // Only the first backing device is followed. A missing or empty "slaves" folder means this is
    // the disk itself, and its own flag decides.
    if (!ec && it != fs::directory_iterator()) {
      device = fs::canonical(it->path(), ec);
      continue;
    }
    if (rotational.empty()) return std::nullopt;
    return rotational == "0";
  }
  return std::nullopt;
}

VirtualizationDriverAnswer AskVirtualizationDriver(const std::string& driver_path) {
  // A folder is no driver file: Windows cannot start a service from it.
  if (driver_path.empty() || !PathExists(driver_path) || IsDirectory(driver_path)) return {};
  // Feature 21 brings in /dev/kvm or its entry in "processor_features"; the more specific fact
  // below overrides both.
  bool enabled = IsProcessorFeaturePresent(21);
  if (const json* f = Fact("virtualization_firmware_enabled"); f && f->is_boolean()) {
    enabled = f->get<bool>();
  }
  // No service is loaded here: an existing driver file counts as started and always comes with a
  // reply.
  return {true, enabled ? 0x2000u : 0x1000u};
}

}  // namespace platform
