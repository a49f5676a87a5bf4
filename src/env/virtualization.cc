/*
 * Determines whether hardware virtualization is present and usable, and reports it through the
 * registry and request parameters. The evidence comes from a wmic query, CPUID bits, a Windows
 * processor feature and, on Windows 7, a driver. The `Of` functions combine given values, while
 * the query functions ask the machine once and keep the answer for the process. States share one
 * scale: 1 yes, 0 no, -1 unknown.
 */
#include "env/virtualization.h"

#include <mutex>
#include <thread>

#include "env/command_runner.h"
#include "env/graphics_info.h"
#include "env/norvi.h"
#include "env/system_facts.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "state/utilities.h"

namespace env {
namespace {

using state::RegRoot;

constexpr uint32_t kFeatureSlat = 20;
constexpr uint32_t kFeatureVirtFirmwareEnabled = 21;
constexpr uint32_t kDriverEnabled = 0x2000;
constexpr uint32_t kDriverDisabled = 0x1000;

void WriteValue(const char* name, int32_t value) {
  // A negative state is stored as Windows stores a sign-extended QWORD.
  state::WriteRegQword(RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(), name,
                       static_cast<uint64_t>(static_cast<int64_t>(value)));
}

const std::string& BoardManufacturerOnce() {
  // The command runs once per process, and an empty answer is kept as well.
  static const std::string maker = BoardManufacturer();
  return maker;
}

}  // namespace

int32_t HyperVStateOf(std::string_view output) {
  // The match is case-sensitive, so the heading "HypervisorPresent" cannot count as an answer.
  // Output with neither word, such as that of a failed command, gives -1.
  if (output.find("FALSE") != std::string_view::npos) return 0;
  if (output.find("TRUE") != std::string_view::npos) return 1;
  return -1;
}

int32_t AskHyperVState() {
  return HyperVStateOf(RunCommandCaptured("wmic path Win32_ComputerSystem get HypervisorPresent"));
}

int32_t QueryHyperVState() {
  static const int32_t state = AskHyperVState();
  return state;
}

int32_t VtSupportOf(const platform::CpuidRegisters& leaf0, const platform::CpuidRegisters& leaf1,
                    const platform::CpuidRegisters& ext_leaf1) {
  switch (CpuVendorOf(leaf0)) {
    case kCpuIntel:
      // Intel reports VMX in bit 5 of leaf 1's ecx, AMD reports SVM in bit 2 of extended leaf
      // 0x80000001's ecx.
      return (leaf1.ecx >> 5) & 1;
    case kCpuAmd:
      return (ext_leaf1.ecx >> 2) & 1;
    default:
      return -1;
  }
}

int32_t QueryVtSupport() {
  static const int32_t support =
      VtSupportOf(platform::Cpuid(0), platform::Cpuid(1), platform::Cpuid(0x80000001u));
  return support;
}

int32_t VtUsableOf(int32_t hyperv_state, int32_t vt_support, bool firmware_enabled) {
  // A running hypervisor decides first, even when the processor bits say 0 or nothing. Without
  // one, support 1 with the firmware switch off gives 0.
  if (hyperv_state == 1) return 1;
  if (vt_support == -1) return -1;
  return vt_support == 1 && firmware_enabled ? 1 : 0;
}

int32_t VtUsable() {
  return VtUsableOf(QueryHyperVState(), QueryVtSupport(),
                    platform::IsProcessorFeaturePresent(kFeatureVirtFirmwareEnabled));
}

int32_t VtByDriver() {
  static std::mutex lock;
  // -2 means not asked yet, which keeps it apart from the real answer -1.
  static int32_t cached = -2;
  std::lock_guard<std::mutex> guard(lock);
  if (cached != -2) return cached;
  // Set before the early returns, so a missing folder or a driver that did not start is remembered
  // and not tried again in this process.
  cached = -1;
  std::string folder = state::ProductPaths::Get().InstallSubfolder(state::kComponentBox);
  if (folder.empty()) return cached;
  // The service "GET_VT" lives only for this question; the platform loads and removes it.
  platform::VirtualizationDriverAnswer answer =
      platform::AskVirtualizationDriver(platform::JoinPath(folder, "cpuinfo_signed.sys"));
  // A driver that never ran (its file missing, its service not started) gave no answer to store.
  if (!answer.started) return cached;
  if (answer.reply == kDriverEnabled) cached = 1;
  if (answer.reply == kDriverDisabled) cached = 0;
  // A driver that started but gave neither known reply is stored as -1.
  WriteValue("VtState", cached);
  return cached;
}

int32_t VirtualizationStateForRequest() {
  if (!state::IsWindows7()) return VtUsable();
  // The driver is loaded only when the processor reports support; both no support and unknown
  // support become 0 here.
  return QueryVtSupport() == 1 ? VtByDriver() : 0;
}

void WriteVirtualizationValues(int32_t hyperv_state, int32_t vt_support, bool firmware_enabled) {
  // An unknown state is not written, so an earlier stored value survives.
  if (hyperv_state != -1) WriteValue("HyperVState", hyperv_state);
  // This is exactly the case in which VtUsableOf returns -1, so VtState is not overwritten with an
  // unknown here.
  if (hyperv_state != 1 && vt_support == -1) return;
  WriteValue("VtState", VtUsableOf(hyperv_state, vt_support, firmware_enabled));
}

void RefreshVirtualizationValues(std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  // Called for its side effect: it fetches and stores the identifier if none is stored yet.
  N36Value();
  if (!state::IsWindows7()) {
    WriteVirtualizationValues(QueryHyperVState(), QueryVtSupport(),
                              platform::IsProcessorFeaturePresent(kFeatureVirtFirmwareEnabled));
  }
  GraphicInfoDetector::Instance().Start();
}

std::map<std::string, std::string> EnvStatusParams(std::string_view source) {
  return {
      {"source", std::string(source)},
      {"hyperv_state", std::to_string(QueryHyperVState())},
      {"vt_state", platform::IsProcessorFeaturePresent(kFeatureVirtFirmwareEnabled) ? "1" : "0"},
      {"vt_support", std::to_string(QueryVtSupport())},
      {"ept_state", platform::IsProcessorFeaturePresent(kFeatureSlat) ? "1" : "0"},
      {"base_board_vendor", BoardManufacturerOnce()},
  };
}

}  // namespace env
