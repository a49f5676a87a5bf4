// What both backends read the same way: the processor's feature leaves.
#include "platform/hardware_ids.h"

#include "platform/host_facts.h"

namespace platform {

// Through Cpuid, so that the machine's "processor_flags" fix the answer as they fix the leaves.
ProcessorFeatures ReadProcessorFeatures() {
  ProcessorFeatures f;
  CpuidRegisters leaf1 = Cpuid(1);
  f.aes = leaf1.ecx & (1u << 25);
  f.avx = leaf1.ecx & (1u << 28);
  f.movbe = leaf1.ecx & (1u << 22);
  f.avx2 = Cpuid(7).ebx & (1u << 5);
  return f;
}

}  // namespace platform
