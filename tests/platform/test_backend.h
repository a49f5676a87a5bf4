// Which platform backend the contract tests run on. The Win32 backend works on the real machine:
// its user, version, drives and process list are the system's, and a test's fresh machine is a
// scope (win/machine_fixture_win.cc). Checks that need the emulated machine's description are
// skipped there with the reason; docs/platform-backends.md lists them.
#pragma once

#include <gtest/gtest.h>

namespace testing_support {

#ifdef _WIN32
inline constexpr bool kWin32Backend = true;
// Wine stands in for Windows in these runs; where it differs from Windows, checks say so.
bool RunningOnWine();
#else
inline constexpr bool kWin32Backend = false;
inline bool RunningOnWine() { return false; }
#endif

}  // namespace testing_support

// An if with an empty branch, so that the macro is one statement wherever it stands.
#define SKIP_ON_WIN32(reason)              \
  if (!::testing_support::kWin32Backend) { \
  } else                                   \
    GTEST_SKIP() << (reason)
