/*
 * Builds GUIDs from the kernel's random bytes and takes the version numbers from the machine
 * description.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/machine.h"
#include "platform/system_info.h"

namespace platform {

Guid NewGuid() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // A signal can interrupt the call; the bytes collected so far stay and the loop asks for the
    // rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Guid{};
    got += static_cast<size_t>(n);
  }
  Guid g;
  std::memcpy(&g.data1, bytes, 4);
  std::memcpy(&g.data2, bytes + 4, 2);
  std::memcpy(&g.data3, bytes + 6, 2);
  std::memcpy(g.data4, bytes + 8, 8);
  // Replaces the top hex digit and keeps the other 12 bits random: 0xABCD becomes 0x4BCD.
  g.data3 = static_cast<uint16_t>((g.data3 & 0x0FFF) | 0x4000);   // version 4
  // Sets the top two bits to 10: 0xFF becomes 0xBF.
  g.data4[0] = static_cast<uint8_t>((g.data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

NtVersion NtVersionNumbers() {
  const MachineInfo& m = Machine();
  return NtVersion{m.version_major, m.version_minor, m.version_build};
}

}  // namespace platform
