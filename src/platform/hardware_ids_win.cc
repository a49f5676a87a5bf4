// Hardware identity from the system: GetAdaptersInfo with each adapter rated by its network
// connection settings in the registry, the storage device descriptor of the first physical drive
// that answers, and CPUID for the brand string.
#include <iphlpapi.h>
#include <winioctl.h>
#include <winsock2.h>

#include <cpuid.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/hardware_ids.h"
#include "platform/win32_util_win.h"

namespace platform {
namespace {

// Lower is better: a wired PCI adapter, a wireless one, another wired one, anything else.
int Rating(const std::string& adapter_name) {
  // The adapter's name, as GetAdaptersInfo gives it, completes the path of its own Connection key.
  std::wstring key =
      L"SYSTEM\\CurrentControlSet\\Control\\Network\\"
      L"{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
      win32::Wide(adapter_name) + L"\\Connection";
  DWORD media = 0;
  DWORD size = sizeof media;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"MediaSubType", RRF_RT_REG_DWORD, nullptr,
                     &media, &size) != ERROR_SUCCESS)
    return 3;
  // Media type 2 is rated as wireless and 1 as wired; a missing value or another type gets the
  // worst rating.
  if (media == 2) return 1;
  if (media != 1) return 3;
  wchar_t pnp[512] = {};
  // The first query left the size of the DWORD in `size`, so it has to be set again, in bytes and
  // not characters.
  size = sizeof pnp;
  // An instance ID such as "PCI\VEN_..." gives 0 and "USB\VID_..." gives 2; a value that cannot be
  // read also gives 2.
  bool pci = ::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"PnpInstanceID", RRF_RT_REG_SZ,
                            nullptr, pnp, &size) == ERROR_SUCCESS &&
             _wcsnicmp(pnp, L"PCI", 3) == 0;
  return pci ? 0 : 2;
}

std::string Trim(std::string text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

bool StartsWithAlnum(const std::string& text) {
  return !text.empty() && std::isalnum(static_cast<unsigned char>(text[0]));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Some drivers give the serial number as hexadecimal pairs of byte-swapped characters; decoded
// when every pair is a printable character, else its printable characters as they are.
std::string DecodeSerial(const std::string& raw) {
  std::string decoded;
  // Two digits make a character and characters are swapped in twos, so only a length divisible by
  // four can be encoded this way.
  bool hex = !raw.empty() && raw.size() % 4 == 0;
  for (size_t i = 0; hex && i < raw.size(); i += 2) {
    int high = HexValue(raw[i]), low = HexValue(raw[i + 1]);
    int c = high * 16 + low;
    // The digit checks come first, so isprint never sees the negative value a bad digit can
    // produce. The first bad pair ends the loop, and what was decoded so far is dropped.
    hex = high >= 0 && low >= 0 && std::isprint(c);
    decoded += static_cast<char>(c);
  }
  if (hex) {
    // "32313433" decodes to "2143", and swapping each two characters gives "1234".
    for (size_t i = 0; i + 1 < decoded.size(); i += 2) std::swap(decoded[i], decoded[i + 1]);
    return decoded;
  }
  std::string printable;
  for (char c : raw)
    if (std::isprint(static_cast<unsigned char>(c))) printable += c;
  return printable;
}

std::string TextAt(const std::vector<char>& buffer, DWORD offset, DWORD size) {
  // Offset 0 marks a field the device does not report. `size` is the number of bytes returned, so
  // neither the start nor the strnlen below can go past them.
  if (offset == 0 || offset >= size) return "";
  return std::string(&buffer[offset], strnlen(&buffer[offset], size - offset));
}

std::optional<DiskIdentity> StorageDescriptor(int drive) {
  std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(drive);
  // No access rights are needed for the descriptor, so no elevation either.
  win32::Handle device(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  if (!device.valid()) return std::nullopt;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::vector<char> buffer(4096);
  DWORD got = 0;
  // A reply shorter than the fixed part of the descriptor is refused, since the offsets read below
  // would not all have been filled in.
  if (!::DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                         buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) ||
      got < sizeof(STORAGE_DEVICE_DESCRIPTOR))
    return std::nullopt;
  const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data());
  // The serial is trimmed after decoding: the length test needs the raw text, and padding may
  // itself be encoded, as "2020" for two blanks.
  DiskIdentity id{Trim(DecodeSerial(TextAt(buffer, descriptor->SerialNumberOffset, got))),
                  Trim(TextAt(buffer, descriptor->ProductIdOffset, got)),
                  Trim(TextAt(buffer, descriptor->ProductRevisionOffset, got))};
  if (StartsWithAlnum(id.serial) || StartsWithAlnum(id.model)) return id;
  return std::nullopt;
}

}  // namespace

std::vector<NetworkAdapter> NetworkAdapters() {
  std::vector<NetworkAdapter> adapters;
  ULONG size = 0;
  // The call without a buffer is expected to fail with ERROR_BUFFER_OVERFLOW and store the size
  // needed; any other result gives an empty list.
  if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return adapters;
  std::vector<char> buffer(size);
  auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  if (::GetAdaptersInfo(list, &size) != NO_ERROR) return adapters;
  // The entries are linked inside `buffer`, so whatever is kept must be copied out before the
  // function returns.
  for (const IP_ADAPTER_INFO* info = list; info; info = info->Next) {
    if (info->Type == MIB_IF_TYPE_LOOPBACK) continue;
    NetworkAdapter adapter;
    adapter.name = info->AdapterName;
    // An address of another length is not copied; the adapter stays in the list with a zero MAC.
    if (info->AddressLength == 6) std::memcpy(adapter.mac.data(), info->Address, 6);
    adapter.type = info->Type;
    adapter.rating = Rating(adapter.name);
    adapters.push_back(adapter);
  }
  return adapters;
}

std::optional<DiskIdentity> FirstDiskIdentity() {
  // A number that does not open or gives no usable identity is skipped, so gaps in the drive
  // numbering do not end the search.
  for (int drive = 0; drive < 16; ++drive)
    if (auto id = StorageDescriptor(drive)) return id;
  return std::nullopt;
}

std::string ProcessorBrandString() {
  unsigned regs[12] = {};
  // The highest extended leaf is checked first, as the brand string needs all of 0x80000002 to
  // 0x80000004.
  if (__get_cpuid_max(0x80000000, nullptr) < 0x80000004) return "";
  for (unsigned leaf = 0; leaf < 3; ++leaf)
    __get_cpuid(0x80000002 + leaf, &regs[4 * leaf], &regs[4 * leaf + 1], &regs[4 * leaf + 2],
                &regs[4 * leaf + 3]);
  // One byte more than the 48 copied, so the text is terminated even when the processor uses them
  // all.
  char brand[49] = {};
  std::memcpy(brand, regs, 48);
  return std::string(brand);
}

}  // namespace platform
