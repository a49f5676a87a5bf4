/*
 * Checks how the device identifier is derived from the machine's facts, kept in a profile file and
 * shared between processes. The tests set a network card address, disk and processor through
 * machine.json, generate the identifier and compare it with the stored profile. They cover which
 * changed facts keep the identifier, how a damaged profile is repaired, and how a waiting process
 * takes over an unfinished computation. The last test runs a separate probe program to show that
 * processes on one machine agree and that another machine differs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/test_backend.h"
#include "support/child.h"
#include "support/machine_fixture.h"
#include "velmark/device_id.h"

namespace {

using ZTMacID::CSeqIDGenerator;
using ZTMacID::Md5Hex;

class DeviceIdTest : public testing_support::MachineTest {
 protected:
  // The disk argument is inserted as raw JSON, so a caller can pass an object or null; the address
  // and brand are put in quotes.
  void Facts(const std::string& mac, const char* disk_json, const std::string& brand) {
    UseMachineJson(R"({"facts": {"mac_address": ")" + mac + R"(", "disk_identity": )" + disk_json +
                   R"(, "processor_brand": ")" + brand + R"("}})");
  }
  // Uses a new generator each time, so what carries over from one call to the next has to come
  // from the machine and its profile, not from the object.
  std::string Generate() {
    std::array<uint8_t, 16> id{};
    EXPECT_TRUE(CSeqIDGenerator().Generate(id));
    return velmark::FormatDeviceId(id);
  }
  // Read in binary mode so that the \r\n line ends can be compared exactly.
  std::string Profile() {
    std::ifstream in(Host(CSeqIDGenerator::ProfilePath()), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  static constexpr const char* kDisk = R"({"serial": "S1", "model": "M1", "revision": "R1"})";
};

constexpr char kFactsAreTheSystems[] =
    "the network card, disk and processor are the system's: machine.json does not set them";

TEST_F(DeviceIdTest, ProfileFileAndWhichChangesKeepTheIdentifier) {
  SKIP_ON_WIN32(kFactsAreTheSystems);
  Facts("02:00:00:00:00:01", kDisk, "Brand A");
  std::string id = Generate();
  // Works the identifier out independently: the MD5 of the address without colons followed by
  // serial, model and revision. The processor brand is not part of it and appears only as its own
  // hash in config4.
  EXPECT_EQ(id, velmark::FormatDeviceId([] {
              std::array<uint8_t, 16> raw{};
              std::string hex = Md5Hex("020000000001S1M1R1");
              for (int i = 0; i < 16; ++i) raw[i] = std::stoi(hex.substr(2 * i, 2), nullptr, 16);
              return raw;
            }()));
  EXPECT_EQ(Profile(), "[Profile]\r\nconfig1=" + id + "\r\nconfig2=" + Md5Hex("020000000001") +
                           "\r\nconfig3=" + Md5Hex("S1M1R1") + "\r\nconfig4=" + Md5Hex("Brand A") +
                           "\r\nconfig5=1\r\n");
  EXPECT_EQ(Generate(), id);

  Facts("02:00:00:00:00:99", kDisk, "Brand A");  // a new network card
  EXPECT_EQ(Generate(), id);
  // By now both the card and the processor differ from those the profile was first written with,
  // and the identifier changes.
  Facts("02:00:00:00:00:99", kDisk, "Brand B");  // a new processor
  EXPECT_NE(Generate(), id);
}

// Only the identifier is cut, from 32 characters to 3, while the hashes of the facts stay intact.
// The facts have not changed, so the identifier computed again is the same and the file returns to
// its earlier bytes.
TEST_F(DeviceIdTest, AShortStoredIdentifierIsIgnoredAndRewritten) {
  Facts("02:00:00:00:00:01", kDisk, "Brand A");
  std::string id = Generate();
  std::string profile = Profile();
  std::string broken = profile;
  broken.replace(broken.find(id), 32, "abc");
  platform::WriteWholeFile(CSeqIDGenerator::ProfilePath(), broken);
  EXPECT_EQ(Generate(), id);  // the same facts make the same identifier again
  EXPECT_EQ(Profile(), profile);
}

// An address of all zeros gives way to a fixed text, and a null disk or an empty brand counts as
// absent. A real address loses its colons and becomes lower case.
TEST_F(DeviceIdTest, MacFallbackAndAdapterChoice) {
  SKIP_ON_WIN32(kFactsAreTheSystems);
  Facts("00:00:00:00:00:00", "null", "");
  EXPECT_EQ(CSeqIDGenerator::CurrentFactors().mac_text, "1a2b3c4d5e6f");
  EXPECT_FALSE(CSeqIDGenerator::CurrentFactors().disk_text);
  EXPECT_FALSE(CSeqIDGenerator::CurrentFactors().cpu_text);
  Facts("AA:bb:01:02:03:04", kDisk, "x");
  EXPECT_EQ(CSeqIDGenerator::CurrentFactors().mac_text, "aabb01020304");
}

TEST_F(DeviceIdTest, AStuckComputingStateIsTakenOverAfterTheBound) {
  Facts("02:00:00:00:00:01", kDisk, "Brand A");
  // Byte 0 holds the state, 255 for computing and 1 for ready, and the identifier takes bytes 16
  // to 31.
  uint8_t section[32] = {};
  section[0] = 255;  // a process that died while computing
  auto started = std::chrono::steady_clock::now();
  auto id = velmark::MachineIdFromSection(section, std::chrono::milliseconds(200));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_EQ(velmark::FormatDeviceId(id), Generate());
  EXPECT_EQ(section[0], 1);
  EXPECT_EQ(std::memcmp(section + 16, id.data(), 16), 0);
  // Ready: read as it is, without computing.
  std::memset(section + 16, 0x11, 16);
  // The planted 0x11 bytes come back, which a fresh computation would not give; so a ready section
  // is trusted even with no time to wait.
  EXPECT_EQ(velmark::MachineIdFromSection(section, std::chrono::milliseconds(0))[0], 0x11);
}

TEST_F(DeviceIdTest, StableAcrossProcessesAndDifferentBetweenMachines) {
  std::string probe =
      testing_support::Executable(testing_support::BuildDir() + "/tests/velmark/velmark_probe");
  Facts("02:00:00:00:00:01", kDisk, "Brand A");
  // All four are started before any output is read, so that they can compete for the first
  // computation.
  std::vector<std::unique_ptr<testing_support::Child>> children;
  for (int i = 0; i < 4; ++i)
    children.push_back(
        std::make_unique<testing_support::Child>(std::vector<std::string>{probe, "device-id"}));
  std::set<std::string> ids;
  for (auto& child : children) ids.insert(child->ReadLine(std::chrono::seconds(10)).value_or(""));
  ASSERT_EQ(ids.size(), 1u);
  // Also catches the case where no child answered in time: four empty strings would still make a
  // set of one.
  EXPECT_EQ(ids.begin()->size(), 32u);
  Facts("02:00:00:00:00:01", kDisk, "Brand A");  // the same machine again
  std::string again;
  testing_support::RunProgram({probe, "device-id"}, &again);
  EXPECT_EQ(testing_support::UnixLineEnds(again), *ids.begin() + "\n");
  // Another machine on Windows is the same system.
  if (testing_support::kWin32Backend) return;

  testing_support::TempDir other;
  std::filesystem::create_directories(other.path());
  std::ofstream(other.path() + "/machine.json")
      << R"({"facts": {"mac_address": "02:00:00:00:00:02", "disk_identity": null}})";
  // The probe inherits this variable and so runs on the second machine; it is set back before this
  // process cleans up.
  setenv("ZENVORA_MACHINE_ROOT", other.path().c_str(), 1);
  std::string elsewhere;
  testing_support::RunProgram({probe, "device-id"}, &elsewhere);
  setenv("ZENVORA_MACHINE_ROOT", root().c_str(), 1);
  platform::UseMachineRoot(other.path());  // shuts the other machine down: its section goes
  platform::RemoveMachineSharedObjects();
  platform::UseMachineRoot(root());
  EXPECT_NE(elsewhere, again);
  // The 32 characters of the identifier and one line end.
  EXPECT_EQ(elsewhere.size(), 33u);
}

}  // namespace
