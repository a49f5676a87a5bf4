/*
 * Turns the answers of a DiskProbe into drive choices. One route takes two steps: BuildDiskMap
 * groups the fixed volumes by physical disk, then FindRecommendedSsd walks that map, adds the
 * solid-state letters to it and returns its pick. The other route, LargestDataDrive, needs no map
 * and filters the letters directly. Both share the small tests on a single letter, and no state is
 * kept here between calls.
 */
#include "env/disk_facts.h"

#include <algorithm>

#include "platform/text.h"

namespace env {

DiskMap BuildDiskMap(DiskProbe& probe) {
  DiskMap map;
  for (char letter : probe.Letters()) {
    if (!probe.IsFixed(letter)) continue;
    std::optional<uint32_t> disk = probe.DiskNumber(letter);
    if (!disk) continue;
    // A linear search in a vector keeps the disks in the order met, which decides ties between
    // disks later. With C and E on disk 0 and D on disk 1, the map becomes 0: C, E and 1: D.
    auto it = std::find_if(map.disks.begin(), map.disks.end(),
                           [&](const auto& entry) { return entry.first == *disk; });
    if (it == map.disks.end()) {
      map.disks.push_back({*disk, {letter}});
    } else {
      it->second.push_back(letter);
    }
  }
  return map;
}

std::optional<RecommendedDrive> FindRecommendedSsd(DiskMap& map, bool strict, DiskProbe& probe) {
  std::optional<RecommendedDrive> best;
  for (const auto& [disk, letters] : map.disks) {
    if (!probe.IsSolidStateDisk(disk).value_or(false)) continue;
    // Comes before the size and strict tests, so letters of disks that are not picked are listed
    // too.
    map.solid_state_letters.insert(map.solid_state_letters.end(), letters.begin(), letters.end());

    // Starting from 0 GiB with a strictly-larger rule: the first letter wins a tie, and a volume
    // with less than 1 GiB free is never picked.
    RecommendedDrive pick;
    for (char letter : letters) {
      // The shift rounds down, so 1.9 GiB counts as 1, and an unreadable size counts as 0.
      uint64_t gib = probe.FreeBytes(letter).value_or(0) >> 30;
      if (gib > pick.free_gib) pick = {letter, gib};
    }
    if (pick.letter == 0) continue;
    if (pick.free_gib <= (best ? best->free_gib : 0)) continue;
    if (strict && (IsUsbVolume(pick.letter, probe) || !IsNtfsOrRefs(pick.letter, probe))) continue;
    best = pick;
  }
  return best;
}

bool IsUsbVolume(char letter, DiskProbe& probe) { return probe.IsUsb(letter); }

std::optional<std::string> FileSystemName(char letter, DiskProbe& probe) {
  return probe.FileSystem(letter);
}

bool IsNtfsOrRefs(char letter, DiskProbe& probe) {
  if (letter < 'A' || letter > 'Z') return false;
  std::optional<std::string> name = FileSystemName(letter, probe);
  return name && (platform::EqualsNoCase(*name, "NTFS") || platform::EqualsNoCase(*name, "ReFS"));
}

bool IsDriveWritable(char letter, DiskProbe& probe) { return probe.IsWritable(letter); }

DataDrive LargestDataDrive(DiskProbe& probe) {
  std::optional<DataDrive> best;
  for (char letter : probe.Letters()) {
    if (letter < 'C' || letter > 'Z') continue;
    // In this order, so that the write test only touches drives that passed the cheaper tests.
    if (!probe.IsFixed(letter) || !IsNtfsOrRefs(letter, probe) || IsUsbVolume(letter, probe) ||
        !IsDriveWritable(letter, probe)) {
      continue;
    }
    std::optional<uint64_t> free_bytes = probe.FreeBytes(letter);
    if (!free_bytes) continue;
    // The first drive to qualify is taken even with 0 bytes free, because best is still empty.
    if (!best || *free_bytes >= best->free_bytes) best = DataDrive{*free_bytes, letter};
  }
  return best.value_or(DataDrive{});
}

}  // namespace env
