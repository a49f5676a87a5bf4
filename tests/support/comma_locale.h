// The C library's number texts follow the process locale, which the desktop toolkit sets from the
// user's settings at start-up. Tests of number texts run under one whose decimal separator is a
// comma; scripts/setup-deps generates it.
#pragma once

#include <clocale>
#include <string>

namespace testing_support {

// Switches the whole process to de_DE.UTF-8 for its lifetime and then restores what was set.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    saved_ = current ? current : "C";
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr &&
              std::string(std::localeconv()->decimal_point) == ",";
  }
  ~CommaDecimalLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  // False when de_DE.UTF-8 is not installed: the test must fail then, not pass unchecked.
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

}  // namespace testing_support
