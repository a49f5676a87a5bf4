/*
 * Loads a built DLL by its Windows path, calls its exports and checks that unusable paths give no
 * library. Both handles of the first test reach one module, whose counter carries state from call
 * to call. The order of the steps there therefore decides which numbers are expected.
 */
#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/files.h"
#include "platform/library.h"
#include "support/machine_fixture.h"

namespace {

class LibraryTest : public testing_support::MachineTest {};

using AnswerFunction = int (*)();

TEST_F(LibraryTest, LoadsByWindowsPathAndFindsExports) {
  const char* path = "C:\\Program Files\\Zenvora Test\\answer.dll";
  testing_support::InstallBuiltFile(TEST_LIBRARY, path);
  auto library = platform::LoadedLibrary::Load(path);
  ASSERT_TRUE(library);
  auto answer = reinterpret_cast<AnswerFunction>(library->Symbol("zenvora_test_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 41);
  EXPECT_EQ(library->Symbol("zenvora_no_such_export"), nullptr);

  // Loading the same file again gives the same module, with its state.
  auto again = platform::LoadedLibrary::Load(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Symbol("zenvora_test_counter"), library->Symbol("zenvora_test_counter"));
  // One call of the answer function so far, made through `library`, and `again` sees it.
  EXPECT_EQ(*static_cast<int*>(again->Symbol("zenvora_test_counter")), 1);

  // A moved-from library answers nothing and frees nothing; the module stays usable.
  platform::LoadedLibrary moved = std::move(*library);
  EXPECT_EQ(library->Symbol("zenvora_test_answer"), nullptr);
  // The second call gives 42 where the first gave 41: the count went on in the same module instead
  // of starting over.
  EXPECT_EQ(reinterpret_cast<AnswerFunction>(moved.Symbol("zenvora_test_answer"))(), 42);
}

TEST_F(LibraryTest, MissingOrBrokenFilesGiveNothing) {
  ASSERT_TRUE(platform::CreateDirectories("C:\\Libs"));
  // The file exists, so Load must fail on its content and not on its absence.
  ASSERT_TRUE(platform::WriteWholeFile("C:\\Libs\\notes.dll", "not a library"));
  EXPECT_FALSE(platform::LoadedLibrary::Load("C:\\Libs\\missing.dll"));
  EXPECT_FALSE(platform::LoadedLibrary::Load("C:\\Libs\\notes.dll"));
  EXPECT_FALSE(platform::LoadedLibrary::Load("C:\\Libs"));
}

}  // namespace
