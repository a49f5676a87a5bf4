#include "state/instance_mutex.h"

#include <gtest/gtest.h>

#include "platform/named_mutex.h"
#include "support/machine_fixture.h"

namespace state {
namespace {

class InstanceMutexTest : public testing_support::MachineTest {};

TEST_F(InstanceMutexTest, FirstCallerTakesTheGlobalNameAndKeepsIt) {
  EXPECT_FALSE(AcquireInstanceMutex("Installer-A.exe"));
  // Taken in the machine-wide namespace, and still held after the call returned.
  EXPECT_TRUE(platform::NamedMutex::Open("Global\\Installer-A.exe").handle.IsValid());
  EXPECT_FALSE(platform::NamedMutex::Open("Local\\Installer-A.exe").handle.IsValid());
  EXPECT_TRUE(AcquireInstanceMutex("Installer-A.exe"));
  EXPECT_FALSE(AcquireInstanceMutex("Installer-A.exe-2100"));
}

TEST_F(InstanceMutexTest, NameHeldElsewhereIsReported) {
  platform::NamedMutexResult other = platform::NamedMutex::Create("Global\\Installer-B.exe");
  ASSERT_TRUE(other.handle.IsValid());
  EXPECT_TRUE(AcquireInstanceMutex("Installer-B.exe"));
  // A local mutex of the same name is another object.
  platform::NamedMutexResult local = platform::NamedMutex::Create("Local\\Installer-C.exe");
  EXPECT_FALSE(AcquireInstanceMutex("Installer-C.exe"));
}

}  // namespace
}  // namespace state
