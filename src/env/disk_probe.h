// The volume and disk facts the drive choices are made from, behind one seam: the machine's own
// facts by default, a table in the decision tests. Each answer is what one Windows query gives
// (the logical-drive mask, GetDriveTypeW, the storage device-number and property queries,
// GetVolumeInformationW, GetDiskFreeSpaceExW, the write test on the root).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace env {

class DiskProbe {
 public:
  virtual ~DiskProbe() = default;

  // Letters of the logical-drive mask, upper case, in letter order.
  virtual std::vector<char> Letters() = 0;
  // GetDriveTypeW of "X:" is the fixed type.
  virtual bool IsFixed(char letter) = 0;
  // The physical disk number of an openable volume; nothing when the volume cannot be opened or
  // the device-number query fails.
  virtual std::optional<uint32_t> DiskNumber(char letter) = 0;
  // The solid-state test of a physical disk; nothing when the disk cannot be opened.
  virtual std::optional<bool> IsSolidStateDisk(uint32_t disk_number) = 0;
  // The volume's bus type is USB; false when the volume cannot be opened.
  virtual bool IsUsb(char letter) = 0;
  // The file-system name of the volume's root; nothing when the query fails.
  virtual std::optional<std::string> FileSystem(char letter) = 0;
  // The write test on the root: attributes present and not read-only, and a temporary file
  // written and deleted again.
  virtual bool IsWritable(char letter) = 0;
  // Free bytes available to the caller on the volume; nothing when the query fails.
  virtual std::optional<uint64_t> FreeBytes(char letter) = 0;
};

// The current machine's facts (machine.json's drives) with the real write test.
DiskProbe& MachineDiskProbe();

}  // namespace env
