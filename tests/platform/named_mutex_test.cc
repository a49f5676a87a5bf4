/*
 * Checks named mutexes as objects shared by name: who creates one, who finds it and when the name
 * disappears. A name is placed in a name space and turned into a file name that cannot leave its
 * folder. An object lives as long as a handle to it is open in some process, so the tests keep
 * handles in variables where the object must stay, while a temporary result closes its handle at
 * the end of the statement. The machine root and the user decide which names can meet.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/win_error.h"
#include "support/machine_fixture.h"
#include "test_backend.h"

namespace platform {
namespace {

using testing_support::ChildReport;

TEST(NamedObjectPlace, NamespacesAndSafeFileNames) {
  EXPECT_EQ(PlaceNamedObject("Global\\Zenvora", "User")->name_space, "global");
  EXPECT_EQ(PlaceNamedObject("global\\Zenvora", "User")->name_space, "global");
  EXPECT_EQ(PlaceNamedObject("Local\\Zenvora", "User")->name_space, "local-user");
  EXPECT_EQ(PlaceNamedObject("Zenvora", "User")->file_name,
            PlaceNamedObject("Local\\Zenvora", "User")->file_name);
  EXPECT_FALSE(PlaceNamedObject("Global\\", "User"));
  EXPECT_FALSE(PlaceNamedObject("", "User"));
  // Names are case-sensitive, distinct names stay distinct, nothing can leave the folder.
  EXPECT_NE(SafeObjectFileName("Zenvora"), SafeObjectFileName("zenvora"));
  // A dot is 0x2E: if it were written as %2E while a percent sign stayed as it is, these two names
  // would share one file.
  EXPECT_NE(SafeObjectFileName("a.b"), SafeObjectFileName("a%2Eb"));
  for (const char* name : {"..", "../../etc/passwd", "..\\..\\x", "a/b", "\xE4\xB8\xAD"}) {
    std::string safe = SafeObjectFileName(name);
    EXPECT_EQ(safe.find_first_of("./\\"), std::string::npos) << safe;
  }
  // The user's name becomes part of the name space, so separators and dots must not survive in it
  // either.
  EXPECT_EQ(PlaceNamedObject("x", "../../root")->name_space.find_first_of("./"), std::string::npos);
  // The two names are equal for 299 characters and differ in the last, so merely cutting them to
  // the 200 allowed would merge them.
  std::string long_a(300, 'a'), long_b = std::string(299, 'a') + "b";
  EXPECT_LE(SafeObjectFileName(long_a).size(), 200u);
  EXPECT_NE(SafeObjectFileName(long_a), SafeObjectFileName(long_b));
}

using NamedMutexTest = testing_support::MachineTest;

TEST_F(NamedMutexTest, CreateOpenAndRelease) {
  auto first = NamedMutex::Create("Local\\Zenvora.Instance");
  ASSERT_EQ(first.error, 0u);
  EXPECT_TRUE(first.handle.IsValid());
  EXPECT_FALSE(first.already_existed);
  auto second = NamedMutex::Create("Zenvora.Instance");  // bare names are Local
  EXPECT_TRUE(second.already_existed);
  auto opened = NamedMutex::Open("Zenvora.Instance");
  EXPECT_EQ(opened.error, 0u);
  EXPECT_TRUE(opened.handle.IsValid());

  // Global and Local are separate name spaces.
  EXPECT_EQ(NamedMutex::Open("Global\\Zenvora.Instance").error, kErrorFileNotFound);
  EXPECT_FALSE(NamedMutex::Create("Global\\Zenvora.Instance").already_existed);

  // Ownership leaves `first`, so once the other two handles are closed the object depends on
  // `moved` alone.
  NamedMutex moved = std::move(first.handle);
  second.handle.Close();
  opened.handle.Close();
  EXPECT_EQ(NamedMutex::Open("Zenvora.Instance").error, 0u);  // `moved` still holds it
  moved.Close();
  // The handle opened by the check above was a temporary and is gone already, so closing `moved`
  // ended the last one.
  EXPECT_EQ(NamedMutex::Open("Zenvora.Instance").error, kErrorFileNotFound);
  EXPECT_EQ(NamedMutex::Create("").error, kErrorInvalidParameter);
}

TEST_F(NamedMutexTest, ConcurrentCreatorsAgreeOnOneCreator) {
  // A fresh name each round gives the race 50 chances, none of them touched by the round before.
  for (int round = 0; round < 50; ++round) {
    std::string name = "Race." + std::to_string(round);
    // Sized before the threads start, since they write through references to the elements. The
    // results also keep their handles open until the round ends; otherwise a late thread could
    // find the name free again and count as a second creator.
    std::vector<NamedMutexResult> results(8);
    // All start together; a plain spin, since the C++ library's blocking waits are emulated on
    // MinGW and once hung this test under Wine on a loaded machine.
    std::atomic<size_t> arrived{0};
    std::vector<std::thread> threads;
    for (auto& result : results) {
      threads.emplace_back([&result, &name, &arrived, count = results.size()] {
        arrived.fetch_add(1);
        while (arrived.load() < count) std::this_thread::yield();
        result = NamedMutex::Create(name);
      });
    }
    for (auto& t : threads) t.join();
    int creators = 0;
    for (const auto& result : results)
      creators += result.handle.IsValid() && !result.already_existed;
    EXPECT_EQ(creators, 1) << name;
  }
}

TEST_F(NamedMutexTest, HeldByAnotherProcessUntilItIsKilled) {
  testing_support::InstallChild("C:\\Tools\\Holder.exe");
  ChildReport report(root());
  report.Use();
  // Without waiting, 0 means only that the child was started; its report tells how the mutex call
  // went.
  ASSERT_EQ(RunProcess("C:\\Tools\\Holder.exe",
                       R"(--hold-mutex=Global\Zenvora.Single --sleep-ms=30000)", false),
            0u);
  auto r = report.Wait();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["mutex_error"], 0);
  EXPECT_EQ((*r)["mutex_existed"], false);

  EXPECT_EQ(NamedMutex::Open("Global\\Zenvora.Single").error, 0u);
  EXPECT_TRUE(NamedMutex::Create("Global\\Zenvora.Single").already_existed);
  EXPECT_EQ(NamedMutex::Open("Local\\Zenvora.Single").error, kErrorFileNotFound);

  uint32_t pid = (*r)["pid"];
  ASSERT_TRUE(TerminateProcess(pid, 1));  // SIGKILL: the holder never closes its handle
  // The name is given up when the process has really ended, so that has to be awaited before
  // asking again.
  ASSERT_TRUE(testing_support::WaitUntilGone(static_cast<pid_t>(pid)));
  EXPECT_EQ(NamedMutex::Open("Global\\Zenvora.Single").error, kErrorFileNotFound);
  EXPECT_FALSE(NamedMutex::Create("Global\\Zenvora.Single").already_existed);
}

TEST_F(NamedMutexTest, MachinesDoNotShareNames) {
  auto held = NamedMutex::Create("Global\\Shared.Name");
  ASSERT_TRUE(held.handle.IsValid());
  testing_support::TempDir other;
  // `held` stays open across the switch, so the other root is the reason why the name is not
  // found.
  UseMachineRoot(other.path());
  EXPECT_EQ(NamedMutex::Open("Global\\Shared.Name").error, kErrorFileNotFound);
  EXPECT_FALSE(NamedMutex::Create("Global\\Shared.Name").already_existed);
  UseMachineRoot(root());
  EXPECT_EQ(NamedMutex::Open("Global\\Shared.Name").error, 0u);
}

TEST_F(NamedMutexTest, LocalNamesBelongToTheUser) {
  SKIP_ON_WIN32("the user is the real account: a scope cannot log on as another user");
  auto held = NamedMutex::Create("Local\\Per.User");
  ASSERT_TRUE(held.handle.IsValid());
  // The handle is still open: it is the new user name that keeps the lookup from finding the
  // object.
  UseMachineJson(R"({"user_name": "alice"})");
  EXPECT_EQ(NamedMutex::Open("Local\\Per.User").error, kErrorFileNotFound);
}

}  // namespace
}  // namespace platform
