// Without a notification service (no session bus on Linux; Wine has no toast manager) every
// toast logs the failure and the run goes on.
#include "toast/system_toast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child.h"
#include "toast_fixture.h"

namespace toast_test {
namespace {

// The child shows its toast twice, hence two equal lines; exit code 0 shows that the failures did
// not stop it.
TEST_F(ToastTest, WithoutANotificationServiceEveryToastLogsTheFailureAndTheRunGoesOn) {
  EXPECT_EQ(testing_support::RunProgram({TOAST_CHILD}), 0);
  EXPECT_EQ(ToastLogLines(),
            (std::vector<std::string>{"WinToast::initialize fail", "WinToast::initialize fail"}));
}

}  // namespace
}  // namespace toast_test
