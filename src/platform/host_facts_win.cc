// Host facts from the system's own queries: CPUID, IsProcessorFeaturePresent,
// GetNativeSystemInfo, GlobalMemoryStatusEx, GetPhysicallyInstalledSystemMemory, the user's locale,
// GetSystemPowerStatus, the screen's device context, WMI (base board, computer system, the
// security center's antivirus products), SetupAPI's display adapters with their driver keys, the
// seek penalty of a folder's volume, and the product's virtualization driver as a kernel service.
#include <windows.h>
#include <winioctl.h>

#include <devguid.h>
#include <setupapi.h>
#include <wbemidl.h>

#include <cpuid.h>

#include <functional>
#include <vector>

#include "platform/host_facts.h"
#include "platform/win32_util_win.h"

namespace platform {
namespace {

// One WMI query in `name_space`; `row` is called with each object. COM is set up on this thread
// for the call when nobody has (a thread with another apartment keeps its own).
void QueryWmi(const wchar_t* name_space, const wchar_t* query,
              const std::function<void(IWbemClassObject*)>& row) {
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWbemLocator* locator = nullptr;
  IWbemServices* services = nullptr;
  IEnumWbemClassObject* rows = nullptr;
  // WMI's methods take BSTRs, which carry their length in front of the text, so the wide literals
  // cannot be passed as they are.
  BSTR space = ::SysAllocString(name_space);
  BSTR language = ::SysAllocString(L"WQL");
  BSTR text = ::SysAllocString(query);
  // Each step needs the pointer the one before it produced, so the chain stops at the first
  // failure and falls through to the cleanup with the later pointers still null. The caller gets
  // no error: a failed query looks like one without rows. The proxy blanket comes before the query
  // because it sets the impersonation level under which WMI acts for this user.
  if (SUCCEEDED(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWbemLocator, reinterpret_cast<void**>(&locator))) &&
      SUCCEEDED(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                       &services)) &&
      SUCCEEDED(::CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                    RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                    EOAC_NONE)) &&
      SUCCEEDED(services->ExecQuery(
          language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &rows))) {
    IWbemClassObject* object = nullptr;
    ULONG got = 0;
    // With WBEM_FLAG_RETURN_IMMEDIATELY, ExecQuery can succeed before the query has run, so a late
    // error shows up here and ends the loop like the end of the rows. The wait has no time limit.
    while (rows->Next(WBEM_INFINITE, 1, &object, &got) == WBEM_S_NO_ERROR && got == 1) {
      // The callback only borrows the object, which is released right after it; code that wants to
      // keep the pointer must AddRef it.
      row(object);
      object->Release();
    }
  }
  if (rows) rows->Release();
  if (services) services->Release();
  if (locator) locator->Release();
  ::SysFreeString(space);
  ::SysFreeString(language);
  ::SysFreeString(text);
  // S_FALSE (COM already set up in this mode) counts as success and needs its own CoUninitialize.
  // RPC_E_CHANGED_MODE took no reference, so balancing it would tear down the apartment somebody
  // else set up.
  if (SUCCEEDED(com)) ::CoUninitialize();
}

std::string TextProperty(IWbemClassObject* object, const wchar_t* name) {
  VARIANT value;
  ::VariantInit(&value);
  std::string text;
  // A property without a value comes back as VT_NULL and one of another type under its own tag;
  // both give an empty string, as a failed Get does. The text is converted before VariantClear
  // frees the BSTR.
  if (SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
      value.bstrVal)
    text = win32::Narrow(value.bstrVal);
  ::VariantClear(&value);
  return text;
}

std::string FirstWmiText(const wchar_t* name_space, const wchar_t* query, const wchar_t* name) {
  std::string text;
  bool seen = false;
  QueryWmi(name_space, query, [&](IWbemClassObject* object) {
    // The first row decides even if its property is empty: rows "" and "X" give "", not "X". Later
    // rows are still fetched, but ignored.
    if (!seen) text = TextProperty(object, name);
    seen = true;
  });
  return text;
}

std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[1024] = {};
  // The size passed is 2048 - 4 = 2044 bytes, so the last two characters of the zeroed buffer stay
  // zero and the text ends even if the registry data has no terminator. A longer property makes
  // the call fail and gives "".
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(buffer), sizeof buffer - 4,
                                           nullptr))
    return "";
  return win32::Narrow(buffer);  // a list (the hardware ids) gives its first entry
}

std::string DriverValue(HKEY key, const wchar_t* name) {
  wchar_t buffer[256] = {};
  // RegQueryValueExW does not promise a terminator, so one character is held back: 512 - 2 = 510
  // bytes may be filled and the zeroed last one ends the text. A longer value gives "".
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
      ERROR_SUCCESS)
    return "";
  return win32::Narrow(buffer);
}

bool SetPrivilege(const wchar_t* name, bool enable) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  win32::Handle owned(token);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  // Attributes of 0 disable the privilege but leave it in the token, so it can be enabled again
  // later.
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  return ::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) &&
         ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
}

// Does nothing when the service does not exist. Stopping comes first because DeleteService only
// marks the entry: it disappears once the service has stopped and its last handle is closed. A
// failed stop, as for a service that is not running, does not prevent the deletion.
void RemoveService(SC_HANDLE manager, const wchar_t* name) {
  if (SC_HANDLE service = ::OpenServiceW(manager, name, SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS status;
    ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    ::DeleteService(service);
    ::CloseServiceHandle(service);
  }
}

}  // namespace

CpuidRegisters Cpuid(uint32_t leaf) {
  CpuidRegisters r;
  // The top bit selects the range whose maximum is asked for: leaf 7 is checked against the basic
  // maximum, 0x80000002 against the extended one. The check matters because some processors answer
  // a leaf that is too high with another leaf's data. A leaf such as 0x40000000 is compared with
  // the basic maximum and so gives the default registers.
  uint32_t max = __get_cpuid_max(leaf & 0x80000000u, nullptr);
  if (max == 0 || leaf > max) return r;
  // Some leaves, 7 among them, also read a subleaf from ECX; the count form sets it to 0 instead
  // of leaving whatever was there.
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

bool IsProcessorFeaturePresent(uint32_t feature) {
  // Without the leading :: this would call itself.
  return ::IsProcessorFeaturePresent(feature) != 0;
}

uint16_t NativeProcessorArchitecture() {
  // Under WOW64, GetSystemInfo describes the emulated processor; this call describes the real one,
  // such as 9 (AMD64) instead of 0 (Intel) for a 32-bit process on x64 Windows.
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

std::optional<MemoryStatus> GlobalMemoryStatus() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is filled in first.
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
  return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
}

// Reads the firmware's SMBIOS tables, so it can exceed the total of GlobalMemoryStatus, which
// leaves out memory Windows cannot use. 16 GiB is 16777216 here.
std::optional<uint64_t> PhysicallyInstalledMemoryKiB() {
  ULONGLONG kib = 0;
  if (!::GetPhysicallyInstalledSystemMemory(&kib)) return std::nullopt;
  return kib;
}

LocaleNames UserDefaultLocale() {
  auto info = [](LCTYPE type) {
    wchar_t buffer[LOCALE_NAME_MAX_LENGTH] = {};
    int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, LOCALE_NAME_MAX_LENGTH);
    // The count includes the terminator: "en" gives 3, an empty value 1 and a failure 0, so the
    // last two both become an empty string.
    return n > 1 ? win32::Narrow(buffer) : std::string();
  };
  return LocaleNames{info(LOCALE_SISO639LANGNAME), info(LOCALE_SISO3166CTRYNAME)};
}

std::optional<PowerStatus> SystemPowerStatus() {
  SYSTEM_POWER_STATUS status{};
  if (!::GetSystemPowerStatus(&status)) return std::nullopt;
  // Both bytes are passed on undecoded, including 255 for an unknown state and the battery flag
  // 128 for no system battery.
  return PowerStatus{status.ACLineStatus, status.BatteryFlag};
}

std::optional<ScreenMetrics> ScreenDeviceMetrics() {
  HDC screen = ::GetDC(nullptr);
  if (!screen) return std::nullopt;
  ScreenMetrics m;
  m.width_px = ::GetDeviceCaps(screen, HORZRES);
  m.height_px = ::GetDeviceCaps(screen, VERTRES);
  m.width_mm = ::GetDeviceCaps(screen, HORZSIZE);
  m.height_mm = ::GetDeviceCaps(screen, VERTSIZE);
  m.logical_dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  // Only the pixel size is checked; the millimetres are passed on as the driver reports them, so a
  // caller must expect zero before dividing by them.
  if (m.width_px <= 0 || m.height_px <= 0) return std::nullopt;
  return m;
}

std::string BaseBoardManufacturer() {
  return FirstWmiText(L"ROOT\\CIMV2", L"SELECT Manufacturer FROM Win32_BaseBoard", L"Manufacturer");
}

std::string BaseBoardProduct() {
  return FirstWmiText(L"ROOT\\CIMV2", L"SELECT Product FROM Win32_BaseBoard", L"Product");
}

bool HypervisorPresent() {
  // Stays false when the query fails or gives no boolean, so false does not prove that there is no
  // hypervisor.
  bool present = false;
  QueryWmi(L"ROOT\\CIMV2", L"SELECT HypervisorPresent FROM Win32_ComputerSystem",
           [&](IWbemClassObject* object) {
             VARIANT value;
             ::VariantInit(&value);
             if (SUCCEEDED(object->Get(L"HypervisorPresent", 0, &value, nullptr, nullptr)) &&
                 value.vt == VT_BOOL)
               present = value.boolVal != VARIANT_FALSE;
             ::VariantClear(&value);
           });
  return present;
}

std::vector<DisplayAdapter> DisplayAdapters() {
  std::vector<DisplayAdapter> adapters;
  // DIGCF_PRESENT leaves out adapters that are still registered but no longer in the machine.
  HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_DISPLAY, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return adapters;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    DisplayAdapter adapter;
    adapter.name = DeviceProperty(set, device, SPDRP_DEVICEDESC);
    adapter.manufacturer = DeviceProperty(set, device, SPDRP_MFG);
    adapter.hardware_id = DeviceProperty(set, device, SPDRP_HARDWAREID);
    // DIREG_DRV opens the driver's key rather than the device's own. Failure is
    // INVALID_HANDLE_VALUE, not null; the adapter is then still listed, with its version and date
    // left unset.
    HKEY driver = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (driver != INVALID_HANDLE_VALUE) {
      adapter.driver_version = DriverValue(driver, L"DriverVersion");
      adapter.driver_date = DriverValue(driver, L"DriverDate");
      ::RegCloseKey(driver);
    }
    adapters.push_back(adapter);
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return adapters;
}

std::vector<std::string> SecurityCenterProducts() {
  std::vector<std::string> names;
  // Windows Server has no such namespace; connecting then fails and the list stays empty, just as
  // when no product is registered.
  QueryWmi(L"ROOT\\SecurityCenter2", L"SELECT displayName FROM AntiVirusProduct",
           [&](IWbemClassObject* object) {
             std::string name = TextProperty(object, L"displayName");
             if (!name.empty()) names.push_back(name);
           });
  return names;
}

// On Windows the folder is a Windows path: its volume's seek penalty answers.
std::optional<bool> HostFolderOnSolidState(const std::string& host_folder) {
  wchar_t volume[MAX_PATH] = {};
  if (!::GetVolumePathNameW(win32::Wide(host_folder).c_str(), volume, MAX_PATH))
    return std::nullopt;
  // The volume path ends in a backslash, which has to go: "C:\VMs" gives "C:\", then "\\.\C:\" and
  // finally "\\.\C:". With the backslash, CreateFileW would open the root folder instead of the
  // volume.
  std::wstring device = L"\\\\.\\" + std::wstring(volume);
  if (!device.empty() && device.back() == L'\\') device.pop_back();
  // Access 0 is enough to query properties and needs no administrator rights, unlike opening the
  // volume for reading.
  win32::Handle handle(::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  if (!handle.valid()) return std::nullopt;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
  DWORD got = 0;
  // A device that does not support this query gives no answer rather than false, so callers can
  // tell an unknown disk from one with a seek penalty.
  if (!::DeviceIoControl(handle.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer,
                         sizeof answer, &got, nullptr) ||
      got < sizeof answer)
    return std::nullopt;
  return !answer.IncursSeekPenalty;
}

VirtualizationDriverAnswer AskVirtualizationDriver(const std::string& driver_path) {
  if (driver_path.empty()) return {};
  std::wstring path = win32::Wide(driver_path);
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  constexpr const wchar_t* kService = L"GET_VT";
  // Full access to the service manager needs an elevated process; without it the answer stays
  // empty and nothing has been changed.
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return {};
  SetPrivilege(L"SeDebugPrivilege", true);
  RemoveService(manager, kService);  // left over from an earlier run
  // Demand start keeps Windows from loading the driver at boot should the entry outlive this call.
  SC_HANDLE service = ::CreateServiceW(
      manager, kService, kService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
      SERVICE_ERROR_IGNORE, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!service &&
      (::GetLastError() == ERROR_SERVICE_EXISTS || ::GetLastError() == ERROR_IO_PENDING))
    service = ::OpenServiceW(manager, kService, SERVICE_ALL_ACCESS);
  VirtualizationDriverAnswer answer;
  // A driver that is already running counts as started, since it can be asked all the same.
  if (service &&
      (::StartServiceW(service, 0, nullptr) || ::GetLastError() == ERROR_SERVICE_ALREADY_RUNNING)) {
    answer.started = true;
    win32::Handle device(::CreateFileW(L"\\\\.\\InfoDriver", GENERIC_READ | GENERIC_WRITE, 0,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    uint32_t request = 1, reply = 0;
    DWORD got = 0;
    // `started` stays true when the device cannot be opened or the reply is short; only `reply` is
    // then left unset.
    if (device.valid() &&
        ::DeviceIoControl(device.get(), 0x222000, &request, sizeof request, &reply, sizeof reply,
                          &got, nullptr) &&
        got == sizeof reply)
      answer.reply = reply;
  }
  // This handle has to close before RemoveService, because an open one would keep the deleted
  // entry alive.
  if (service) ::CloseServiceHandle(service);
  RemoveService(manager, kService);
  ::CloseServiceHandle(manager);
  // The early returns all come before the privilege is enabled, so they have nothing to undo.
  SetPrivilege(L"SeDebugPrivilege", false);
  return answer;
}

}  // namespace platform
