/*
 * Exercises named shared memory inside one process and between this process and child programs
 * that report what they saw. Each child run follows the same order: install the executable, call
 * Use on a report, start the child, then Wait for its answers. Where the host lists its blocks,
 * the tests also count them, which separates a block that is really gone from one that merely can
 * no longer be opened.
 */
#include "platform/shared_memory.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "child_process.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/win_error.h"
#include "support/machine_fixture.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using testing_support::ChildReport;

class SharedMemoryTest : public testing_support::MachineTest {
 protected:
  // Children are ended and waited for first, so none can still hold or create a block while the
  // leftovers are removed. The base teardown comes last because the prefix is built from the
  // current machine's id.
  void TearDown() override {
    for (const ProcessEntry& p : ListProcesses()) {
      if (TerminateProcess(p.pid, 1)) testing_support::WaitUntilGone(static_cast<pid_t>(p.pid));
    }
#ifndef _WIN32
    // Killed children leave their blocks behind, as a crash would.
    std::string prefix = "zenvora-v1-" + Machine().id + "-";
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
      std::string name = entry.path().filename().string();
      // rfind with position 0 matches only at the start of the name, so blocks of other machines
      // on this host stay untouched. shm_unlink takes the name with a leading slash, not the
      // /dev/shm path.
      if (name.rfind(prefix, 0) == 0) shm_unlink(("/" + name).c_str());
    }
#endif
    unsetenv("FIXTURE_REPORT");
    MachineTest::TearDown();
  }
  // The machine's blocks in /dev/shm. Kernel objects of Windows cannot be listed: there the
  // count is not checked, and Open's answer shows whether a block is gone.
  static int HostObjects() {
#ifdef _WIN32
    return kNotCounted;
#endif
    int count = 0;
    std::string prefix = "zenvora-v1-" + Machine().id + "-";
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
    }
    return count;
  }
  // Negative, so it can never be mistaken for a real count, not even for zero blocks.
  static constexpr int kNotCounted = -1;
  static void ExpectHostObjects(int expected) {
    int counted = HostObjects();
    if (counted != kNotCounted) {
      EXPECT_EQ(counted, expected);
    }
  }
  // Copies the terminating zero too, so readers can treat the block as a C string. There is no
  // size check: the text plus one byte must fit in the block.
  static void Write(SharedMemory& block, const char* text) {
    std::memcpy(block.data(), text, std::strlen(text) + 1);
  }
};

TEST_F(SharedMemoryTest, ChildSeesParentBytesAndLastCloseRemovesTheBlock) {
  auto created = SharedMemory::Create("Local\\Zenvora.Channel", 8192);
  ASSERT_EQ(created.error, 0u);
  EXPECT_FALSE(created.already_existed);
  EXPECT_EQ(created.block.size(), 8192u);
  const char* bytes = static_cast<const char*>(created.block.data());
  EXPECT_TRUE(std::all_of(bytes, bytes + 8192, [](char c) { return c == 0; }));
  Write(created.block, "hello from the parent");
  ExpectHostObjects(1);

  // A second user in this process shares the bytes; an existing block keeps its size.
  auto again = SharedMemory::Create("Zenvora.Channel", 16);
  EXPECT_TRUE(again.already_existed);
  EXPECT_EQ(again.block.size(), 8192u);
  EXPECT_STREQ(static_cast<const char*>(again.block.data()), "hello from the parent");

  testing_support::InstallChild("C:\\Tools\\Child.exe");
  ChildReport report(root());
  report.Use();
  ASSERT_EQ(RunProcess("C:\\Tools\\Child.exe", "--read-shm=Zenvora.Channel", true), 0u);
  auto r = report.Wait();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["shm_error"], 0);
  EXPECT_EQ((*r)["shm"], "hello from the parent");

  created.block.Close();
  ExpectHostObjects(1);  // `again` still uses it
  again.block.Close();
  ExpectHostObjects(0);
  EXPECT_EQ(SharedMemory::Open("Zenvora.Channel").error, kErrorFileNotFound);
}

TEST_F(SharedMemoryTest, BlockOfKilledUsersComesBackFresh) {
  testing_support::InstallChild("C:\\Tools\\Child.exe");
  ChildReport report(root());
  report.Use();
  // The call returns while the child sleeps for 30 seconds, so the child is still a user of the
  // block when the test opens it.
  ASSERT_EQ(
      RunProcess("C:\\Tools\\Child.exe", "--write-shm=Global\\Left=stale --sleep-ms=30000", false),
      0u);
  auto r = report.Wait();
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)["shm_error"], 0);
  auto opened = SharedMemory::Open("Global\\Left");
  ASSERT_EQ(opened.error, 0u);
  EXPECT_STREQ(static_cast<const char*>(opened.block.data()), "stale");
  // This process must drop its own use before the child is killed. Otherwise the block would still
  // have a living user and would not count as abandoned.
  opened.block.Close();

  uint32_t pid = (*r)["pid"];
  ASSERT_TRUE(TerminateProcess(pid, 1));
  ASSERT_TRUE(testing_support::WaitUntilGone(static_cast<pid_t>(pid)));
  ExpectHostObjects(1);  // nobody closed it
  // The host object still exists, but with no living user the name must behave as if it were free.
  // Create then has to report a new block, and a zero first byte shows that "stale" was wiped.
  EXPECT_EQ(SharedMemory::Open("Global\\Left").error, kErrorFileNotFound);
  auto fresh = SharedMemory::Create("Global\\Left", 4096);
  ASSERT_EQ(fresh.error, 0u);
  EXPECT_FALSE(fresh.already_existed);
  EXPECT_EQ(static_cast<const char*>(fresh.block.data())[0], 0);
  fresh.block.Close();
  ExpectHostObjects(0);
}

TEST_F(SharedMemoryTest, MachinesAndNamespacesAreSeparate) {
  auto held = SharedMemory::Create("Global\\Name", 64);
  // Kept open through the whole test, so each "not found" below comes from a different namespace
  // or machine and not from the block having gone.
  ASSERT_TRUE(held.block.IsValid());
  EXPECT_EQ(SharedMemory::Open("Local\\Name").error, kErrorFileNotFound);
  testing_support::TempDir other;
  UseMachineRoot(other.path());
  EXPECT_EQ(SharedMemory::Open("Global\\Name").error, kErrorFileNotFound);
  // Going back to the first root finds the block again, which shows that the switch only changed
  // where names are looked up and did not end the held block.
  UseMachineRoot(root());
  EXPECT_EQ(SharedMemory::Open("Global\\Name").error, 0u);
  EXPECT_EQ(SharedMemory::Create("", 64).error, kErrorInvalidParameter);
  EXPECT_EQ(SharedMemory::Create("Zero", 0).error, kErrorInvalidParameter);
}

TEST_F(SharedMemoryTest, ImageSectionIsSharedByProcessesOfOneExecutable) {
  testing_support::InstallChild("C:\\Tools\\Child.exe");
  testing_support::InstallChild("C:\\Tools\\Other.exe");  // a copy: another file, another image
  ChildReport writer(root());
  writer.Use();
  // The writer stays asleep in the background so that the image section has a user while both
  // readers run.
  ASSERT_EQ(RunProcess("C:\\Tools\\Child.exe", "--image-write=shared --sleep-ms=30000", false), 0u);
  ASSERT_TRUE(writer.Wait());

  ChildReport same(root());
  same.Use();
  ASSERT_EQ(RunProcess("C:\\Tools\\Child.exe", "--image-read", true), 0u);
  auto r = same.Wait();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["image"], "shared");
  EXPECT_EQ((*r)["image_existed"], true);

  ChildReport other(root());
  other.Use();
  ASSERT_EQ(RunProcess("C:\\Tools\\Other.exe", "--image-read", true), 0u);
  r = other.Wait();
  ASSERT_TRUE(r);
  // Other.exe has the same contents but is a separate file, so it gets its own section: empty and
  // newly created.
  EXPECT_EQ((*r)["image"], "");
  EXPECT_EQ((*r)["image_existed"], false);
}

}  // namespace
}  // namespace platform
