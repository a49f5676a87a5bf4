// The machine identifier behind "A3": 16 bytes made from the MAC address, the first disk's
// identity and (in one compatibility case) the processor's brand, remembered in the profile file
// "GlobalMgr.db" with fingerprints of those facts so that it stays the same across runs, and
// computed once while any process of the same executable image runs (a shared data section).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ZTMacID {

struct Factors {
  std::string mac_text;                  // 12 lower-case hexadecimal digits
  std::optional<std::string> disk_text;  // serial + model + revision
  std::optional<std::string> cpu_text;   // brand string
};

class CSeqIDGenerator {
 public:
  // Computes the identifier (from the profile file when its facts still match) into `id`.
  bool Generate(std::array<uint8_t, 16>& id);

  static Factors CurrentFactors();
  // The profile file's Windows path; empty when its folder cannot be made.
  static std::string ProfilePath();
};

std::string Md5Hex(const std::string& text);

}  // namespace ZTMacID

namespace velmark {

// The 16 bytes, computed by the first process of the image and read by the others. A process that
// waits for a computing process gives up waiting after `wait_limit` (that process may have died)
// and computes the identifier itself.
std::array<uint8_t, 16> MachineIdBytes(
    std::chrono::milliseconds wait_limit = std::chrono::milliseconds(5000));
// The same on a given shared state (state word at 0, identifier at 16).
std::array<uint8_t, 16> MachineIdFromSection(uint8_t* section,
                                             std::chrono::milliseconds wait_limit);
// The 32 lower-case hexadecimal digits of the bytes.
std::string FormatDeviceId(const std::array<uint8_t, 16>& bytes);

}  // namespace velmark
