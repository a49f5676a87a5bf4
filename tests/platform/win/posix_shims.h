// The few POSIX calls the contract tests make to steer their child processes, on the C runtime of
// Windows (forced into every test file of the Windows build). _putenv_s also sets the variable in
// the process environment that CreateProcessW hands to children.
#pragma once

#include <stdlib.h>
#include <unistd.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
