// The drive choices on tables of volume facts, then the same operations on a machine's own drives.
#include "env/disk_facts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/files.h"
#include "platform/test_backend.h"
#include "support/machine_fixture.h"

namespace env {
namespace {

// The drive-choosing functions run first on a probe that answers from a table, so each case can
// set letters, disks, file systems and free space, and then on the default probe over the drives
// listed in machine.json. BuildDiskMap groups volumes by physical disk and FindRecommendedSsd
// searches that map, while LargestDataDrive needs no map. The two choices also treat ties
// differently: the recommendation compares whole GiB and keeps the earlier drive, the data drive
// compares bytes and takes the later one.
constexpr char kDrives[] = "the drives are the system's: machine.json does not set them";

constexpr uint64_t kGib = uint64_t{1} << 30;

// The defaults describe a volume that passes all the tests, so a case spells out fields only up to
// the one it changes. The tables fill the fields by position: reordering the three bools would
// still compile and quietly change what the cases mean.
struct Volume {
  char letter;
  std::optional<uint32_t> disk = 0;  // nothing: the volume cannot be opened
  std::string file_system = "NTFS";
  bool fixed = true;
  bool usb = false;
  bool writable = true;
  uint64_t free_bytes = 100 * kGib;
};

// Answers from a table; records which letters the write test ran on.
class TableProbe : public DiskProbe {
 public:
  TableProbe(std::vector<Volume> volumes, std::map<uint32_t, bool> solid_state)
      : volumes_(std::move(volumes)), solid_state_(std::move(solid_state)) {}

  // Letters come out in table order, unsorted, and that order decides which disk BuildDiskMap
  // meets first.
  std::vector<char> Letters() override {
    std::vector<char> letters;
    for (const Volume& v : volumes_) letters.push_back(v.letter);
    return letters;
  }
  bool IsFixed(char l) override { return Find(l) && Find(l)->fixed; }
  std::optional<uint32_t> DiskNumber(char l) override {
    // A letter that is not in the table and a volume that cannot be opened both answer nothing.
    return Find(l) ? Find(l)->disk : std::nullopt;
  }
  // A disk absent from the table answers nothing, which is distinct from false for a rotating
  // disk.
  std::optional<bool> IsSolidStateDisk(uint32_t disk) override {
    auto it = solid_state_.find(disk);
    return it == solid_state_.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  bool IsUsb(char l) override { return Find(l) && Find(l)->usb; }
  std::optional<std::string> FileSystem(char l) override {
    return Find(l) ? std::optional<std::string>(Find(l)->file_system) : std::nullopt;
  }
  bool IsWritable(char l) override {
    // Recorded before the lookup, so that a drive which then fails the write test still counts as
    // tested.
    write_tested.insert(l);
    return Find(l) && Find(l)->writable;
  }
  std::optional<uint64_t> FreeBytes(char l) override {
    return Find(l) ? std::optional<uint64_t>(Find(l)->free_bytes) : std::nullopt;
  }

  std::set<char> write_tested;

 private:
  // The pointer leads into volumes_, which does not change after construction, so it stays valid
  // as long as the probe. Letters match by exact case.
  const Volume* Find(char letter) const {
    for (const Volume& v : volumes_) {
      if (v.letter == letter) return &v;
    }
    return nullptr;
  }
  std::vector<Volume> volumes_;
  std::map<uint32_t, bool> solid_state_;
};

TEST(DiskMap, GroupsFixedOpenableVolumesByDiskInFirstMetOrder) {
  TableProbe probe({{'C', 1},
                    {'D', 0},
                    {'E', 1},
                    {'F', 2, "NTFS", false},  // removable
                    {'G', std::nullopt}},     // cannot be opened
                   {});
  DiskMap map = BuildDiskMap(probe);
  ASSERT_EQ(map.disks.size(), 2u);
  // Disk 1 comes before disk 0 because C is met first; E then joins C's entry instead of opening a
  // new one.
  EXPECT_EQ(map.disks[0], (std::pair<uint32_t, std::vector<char>>{1, {'C', 'E'}}));
  EXPECT_EQ(map.disks[1], (std::pair<uint32_t, std::vector<char>>{0, {'D'}}));
}

TEST(FindRecommendedSsd, Choices) {
  struct Case {
    const char* name;
    std::vector<Volume> volumes;
    std::map<uint32_t, bool> solid_state;
    // When strict, a FAT32 or USB volume is not recommended. Without it, the FAT32 D with 90 GiB
    // beats the NTFS C with 10.
    bool strict;
    std::optional<RecommendedDrive> expected;
    // Volumes on solid-state disks are listed whether or not they can be recommended: FAT32, USB
    // and nearly full ones all appear.
    std::vector<char> solid_state_letters;
  };
  // Free space is cut down to whole GiB before it is compared. So 50 GiB and 50 GiB plus 5 bytes
  // are equal and C stays, 40 GiB plus 7 bytes does not beat 40 GiB on an earlier disk, and one
  // byte short of 1 GiB counts as 0 and gives no recommendation.
  const Case cases[] = {
      {"equal GiB on one disk: the earlier letter",
       {{'C', 0, "NTFS", true, false, true, 50 * kGib},
        {'D', 0, "NTFS", true, false, true, 50 * kGib + 5}},
       {{0, true}},
       true,
       RecommendedDrive{'C', 50},
       {'C', 'D'}},
      {"FAT32 solid-state volume is listed but not recommended when strict",
       {{'C', 0, "NTFS", true, false, true, 10 * kGib},
        {'D', 1, "FAT32", true, false, true, 90 * kGib}},
       {{0, true}, {1, true}},
       true,
       RecommendedDrive{'C', 10},
       {'C', 'D'}},
      {"FAT32 solid-state volume is recommended without strict",
       {{'C', 0, "NTFS", true, false, true, 10 * kGib},
        {'D', 1, "FAT32", true, false, true, 90 * kGib}},
       {{0, true}, {1, true}},
       false,
       RecommendedDrive{'D', 90},
       {'C', 'D'}},
      {"USB solid-state disk is not recommended when strict",
       {{'E', 3, "NTFS", true, true, true, 500 * kGib}},
       {{3, true}},
       true,
       std::nullopt,
       {'E'}},
      {"a rotating disk is skipped, a disk that cannot be opened too",
       {{'C', 0, "NTFS", true, false, true, 10 * kGib}, {'D', 1}, {'E', 2}},
       {{0, false}, {1, true}},
       true,
       RecommendedDrive{'D', 100},
       {'D'}},
      {"less than 1 GiB free is never picked",
       {{'C', 0, "NTFS", true, false, true, kGib - 1}},
       {{0, true}},
       true,
       std::nullopt,
       {'C'}},
      {"a later disk must have strictly more GiB",
       {{'C', 0, "NTFS", true, false, true, 40 * kGib},
        {'D', 1, "NTFS", true, false, true, 40 * kGib + 7}},
       {{0, true}, {1, true}},
       true,
       RecommendedDrive{'C', 40},
       {'C', 'D'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableProbe probe(c.volumes, c.solid_state);
    // Each case gets its own map, because the solid-state letters are read from it after the
    // search.
    DiskMap map = BuildDiskMap(probe);
    EXPECT_EQ(FindRecommendedSsd(map, c.strict, probe), c.expected);
    EXPECT_EQ(map.solid_state_letters, c.solid_state_letters);
  }
}

TEST(LargestDataDrive, Choices) {
  struct Case {
    const char* name;
    std::vector<Volume> volumes;
    DataDrive expected;
  };
  // In the second case each volume fails for its own reason: C by file system, D as not fixed, E
  // as USB, F as not writable. A and B have the defaults, which would qualify, so only their
  // letters rule them out.
  const Case cases[] = {
      {"equal free bytes: the later letter",
       {{'C', 0, "NTFS", true, false, true, 7 * kGib},
        {'D', 0, "NTFS", true, false, true, 7 * kGib}},
       {7 * kGib, 'D'}},
      {"nothing qualifies: C with 0",
       {{'C', 0, "FAT32"},
        {'D', 0, "NTFS", false},
        {'E', 0, "NTFS", true, true},
        {'F', 0, "NTFS", true, false, false}},
       {0, 'C'}},
      {"A and B are never data drives", {{'A', 0}, {'B', 0}}, {0, 'C'}},
      {"ReFS in lower case counts",
       {{'C', 0, "NTFS", true, false, true, kGib}, {'E', 0, "refs", true, false, true, 2 * kGib}},
       {2 * kGib, 'E'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No disk is known to be solid-state here, and the choice does not depend on it.
    TableProbe probe(c.volumes, {});
    EXPECT_EQ(LargestDataDrive(probe), c.expected);
  }
}

// The real write test creates a file on the drive, so it has to come after the tests that only
// read. D fails on its file system, E is not fixed and F is USB, which leaves C as the only letter
// recorded.
TEST(LargestDataDrive, WriteTestOnlyOnDrivesThatPassedTheOtherTests) {
  TableProbe probe(
      {{'C'}, {'D', 0, "FAT32"}, {'E', 0, "NTFS", false}, {'F', 0, "NTFS", true, true}}, {});
  LargestDataDrive(probe);
  EXPECT_EQ(probe.write_tested, std::set<char>{'C'});
}

TEST(IsNtfsOrRefs, LetterAndNameRules) {
  TableProbe probe({{'C'}, {'D', 0, "ReFS"}, {'E', 0, "exFAT"}, {'F', 0, "ntfs"}}, {});
  EXPECT_TRUE(IsNtfsOrRefs('C', probe));
  EXPECT_FALSE(IsNtfsOrRefs('c', probe));  // lower-case letters are refused outright
  EXPECT_TRUE(IsNtfsOrRefs('D', probe));
  EXPECT_FALSE(IsNtfsOrRefs('E', probe));
  EXPECT_TRUE(IsNtfsOrRefs('F', probe));
  EXPECT_FALSE(IsNtfsOrRefs('G', probe));  // no such volume
  // In ASCII '@' comes directly before 'A', so this checks the lower edge of the letter range.
  EXPECT_FALSE(IsNtfsOrRefs('@', probe));
}

// The machine's drive table answers the same questions.
class MachineDisks : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Free space in GiB is 30 for C, 90 for D, 500 for E, 1024 for F, 2048 for G and 4096 for H.
    // The drives with the most space are thus the ones that some rule excludes.
    UseMachineJson(R"({"drives": [
      {"letter": "C", "disk_number": 0, "solid_state": true, "free_bytes": 32212254720},
      {"letter": "D", "disk_number": 0, "solid_state": true, "file_system": "FAT32",
       "free_bytes": 96636764160},
      {"letter": "E", "disk_number": 1, "solid_state": false, "free_bytes": 536870912000},
      {"letter": "F", "disk_number": 2, "solid_state": true, "bus": "USB", "free_bytes": 1099511627776},
      {"letter": "G", "disk_number": 3, "solid_state": false, "read_only": true,
       "free_bytes": 2199023255552},
      {"letter": "H", "disk_number": 4, "drive_type": "removable", "free_bytes": 4398046511104}
    ]})");
  }
};

TEST_F(MachineDisks, FactsComeFromTheDriveTable) {
  SKIP_ON_WIN32(kDrives);
  DiskMap map = BuildDiskMap();
  // The four are disk 0 with C and D, then disks 1, 2 and 3 with E, F and G.
  ASSERT_EQ(map.disks.size(), 4u);  // H is removable, Z is not a fixed drive
  EXPECT_EQ(map.disks[0].second, (std::vector<char>{'C', 'D'}));
  // Disk 0's pick is its larger volume D, which is FAT32; C on the same disk is not tried instead.
  EXPECT_EQ(FindRecommendedSsd(map, true), std::nullopt);
  EXPECT_EQ(map.solid_state_letters, (std::vector<char>{'C', 'D', 'F'}));
  DiskMap loose = BuildDiskMap();
  // Without strict the USB drive F is allowed, and its 1024 GiB beat D's 90 on disk 0; E and G
  // have more than D but are not solid-state.
  EXPECT_EQ(FindRecommendedSsd(loose, false), (RecommendedDrive{'F', 1024}));
  EXPECT_TRUE(IsUsbVolume('F'));
  EXPECT_FALSE(IsUsbVolume('C'));
  EXPECT_FALSE(IsUsbVolume('Q'));
  EXPECT_EQ(FileSystemName('D'), "FAT32");
  EXPECT_EQ(FileSystemName('Q'), std::nullopt);
  EXPECT_FALSE(IsNtfsOrRefs('Z'));
  // G has the most space but is read-only; E is the largest writable one.
  EXPECT_EQ(LargestDataDrive(), (DataDrive{536870912000, 'E'}));
}

TEST_F(MachineDisks, WriteTestWritesAndDeletesItsFile) {
  SKIP_ON_WIN32(kDrives);
  EXPECT_TRUE(IsDriveWritable('C'));
  // The test file must not be left behind on the drive.
  EXPECT_FALSE(platform::PathExists("C:\\zenvora_temp.txt"));
  // G is read-only in the drive table, and Q is not in it at all.
  EXPECT_FALSE(IsDriveWritable('G'));
  EXPECT_FALSE(IsDriveWritable('Q'));
  // A root the host will not let us write into fails the test too.
  ASSERT_TRUE(platform::SetReadOnly("E:\\", true));
  EXPECT_FALSE(IsDriveWritable('E'));
  // Undone at once, so that the read-only root does not outlast the check that needs it.
  ASSERT_TRUE(platform::SetReadOnly("E:\\", false));
  // A file standing where the test file goes is replaced and removed.
  ASSERT_TRUE(platform::WriteWholeFile("C:\\zenvora_temp.txt", "old"));
  // A leftover file does not make the drive count as unwritable, and its old contents are not
  // kept.
  EXPECT_TRUE(IsDriveWritable('C'));
  EXPECT_FALSE(platform::PathExists("C:\\zenvora_temp.txt"));
}

}  // namespace
}  // namespace env
