// What both backends read the same way: the processor's feature leaves.
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/hardware_ids.h"

namespace platform {

ProcessorFeatures ReadProcessorFeatures() {
  ProcessorFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f.aes = c & (1u << 25);
    f.avx = c & (1u << 28);
    f.movbe = c & (1u << 22);
  }
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = b & (1u << 5);
  }
#endif
  return f;
}

}  // namespace platform
