// Small system facts and services: new GUIDs (CoCreateGuid) and the machine's Windows version
// numbers (RtlGetNtVersionNumbers).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  bool IsZero() const;
  friend bool operator==(const Guid&, const Guid&) = default;
};

// A random version-4 GUID from the host's random source; all zero when that source fails.
Guid NewGuid();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as StringFromGUID2 writes it.
std::string GuidText(const Guid& guid);
// The same 36 characters without the braces.
std::string GuidDigits(const Guid& guid);

struct NtVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;  // the plain build number, without the flag bits Windows keeps above it
};

// The machine's Windows version (machine.json, default 10.0.19045).
NtVersion NtVersionNumbers();

}  // namespace platform
