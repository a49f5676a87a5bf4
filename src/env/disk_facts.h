// Disk facts for the folder choice at start-up: which fixed volumes lie on which physical disk,
// which of those disks are solid-state, the recommended solid-state drive and the largest writable
// data drive. Nothing here logs or throws; every answer is a value (false, nothing, or the C
// drive).
//
// Every operation takes the probe it asks (default: the current machine), so the decisions can
// be checked on tables of facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "env/disk_probe.h"

namespace env {

// Fixed volumes per physical disk, disks in the order first met and letters in letter order, plus
// the solid-state letters that FindRecommendedSsd fills. Built fresh for each use.
struct DiskMap {
  std::vector<std::pair<uint32_t, std::vector<char>>> disks;
  std::vector<char> solid_state_letters;
};

struct RecommendedDrive {
  char letter = 0;
  uint64_t free_gib = 0;
  friend bool operator==(const RecommendedDrive&, const RecommendedDrive&) = default;
};

struct DataDrive {
  uint64_t free_bytes = 0;
  char letter = 'C';
  friend bool operator==(const DataDrive&, const DataDrive&) = default;
};

// Each fixed volume of the logical-drive mask whose disk number can be read, under its disk.
DiskMap BuildDiskMap(DiskProbe& probe = MachineDiskProbe());

// Visits the solid-state disks of the map in order: adds all their letters to the map's
// solid-state list and picks per disk the letter with the most free GiB (the first letter wins a
// tie; less than 1 GiB is never picked). A pick with more GiB than the best so far becomes the
// best; with `strict`, only when it is not on USB and is NTFS or ReFS.
std::optional<RecommendedDrive> FindRecommendedSsd(DiskMap& map, bool strict,
                                                   DiskProbe& probe = MachineDiskProbe());

bool IsUsbVolume(char letter, DiskProbe& probe = MachineDiskProbe());
std::optional<std::string> FileSystemName(char letter, DiskProbe& probe = MachineDiskProbe());
// False for anything but an upper-case letter; otherwise the file system is "NTFS" or "ReFS",
// ignoring case.
bool IsNtfsOrRefs(char letter, DiskProbe& probe = MachineDiskProbe());
bool IsDriveWritable(char letter, DiskProbe& probe = MachineDiskProbe());

// Among C: to Z: the fixed, NTFS or ReFS, non-USB, writable drive with the most free bytes; a tie
// goes to the later letter. (0, C) when none qualifies. The write test runs only on drives that
// passed the earlier tests.
DataDrive LargestDataDrive(DiskProbe& probe = MachineDiskProbe());

}  // namespace env
