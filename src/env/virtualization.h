// Hardware virtualization: whether the processor supports it, whether the firmware has it on,
// whether a hypervisor (Hyper-V) runs; the values "HyperVState" and "VtState" of the product key
// that later runs and the product read, and the "env_status" report's parameters.
//
// States are 1 yes, 0 no, -1 not determined. The Query... values are computed once per process.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/host_facts.h"

namespace env {

// From wmic's answer: "FALSE" anywhere gives 0, else "TRUE" gives 1, else -1.
int32_t HyperVStateOf(std::string_view wmic_output);
// Runs "wmic path Win32_ComputerSystem get HypervisorPresent" (every call).
int32_t AskHyperVState();
int32_t QueryHyperVState();

// Intel: leaf 1's VMX bit; AMD: leaf 0x80000001's SVM bit; any other vendor -1.
int32_t VtSupportOf(const platform::CpuidRegisters& leaf0, const platform::CpuidRegisters& leaf1,
                    const platform::CpuidRegisters& ext_leaf1);
int32_t QueryVtSupport();

// 1 with a hypervisor running; -1 when the vendor is unknown; 1 when supported and enabled by the
// firmware (processor feature 21); else 0.
int32_t VtUsableOf(int32_t hyperv_state, int32_t vt_support, bool firmware_enabled);
int32_t VtUsable();

// Asks the product's driver "cpuinfo_signed.sys" (Windows 7); cached once an answer was sought.
// Writes "VtState" with the answer (-1 for none) once the driver ran; a driver that could not be
// started (its file missing) leaves "VtState" alone.
int32_t VtByDriver();

// The "vt_state" of the client-update request: VtUsable, or on Windows 7 the driver's answer when
// the processor supports virtualization (0 otherwise, without loading the driver).
int32_t VirtualizationStateForRequest();

// Writes "HyperVState" (unless -1) and "VtState" (unless the vendor is unknown) from the given
// states.
void WriteVirtualizationValues(int32_t hyperv_state, int32_t vt_support, bool firmware_enabled);

// The start-up task, run once per process on its own thread: waits `delay`, makes sure the device
// identifier is stored, writes the two values (not on Windows 7) and starts graphics detection.
void RefreshVirtualizationValues(std::chrono::milliseconds delay = std::chrono::milliseconds(500));

// The "env_status" event's parameters for `source` (the board maker is asked once per process).
std::map<std::string, std::string> EnvStatusParams(std::string_view source);

}  // namespace env
