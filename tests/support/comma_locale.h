// The C library's number texts follow the process locale, which the desktop toolkit sets from the
// user's settings at start-up. Tests of number texts run under one whose decimal separator is a
// comma; scripts/setup-deps generates it.
#pragma once

#include <clocale>
#include <string>

namespace testing_support {

// Switches the whole process to German (de_DE.UTF-8) for its lifetime and then restores what was
// set.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    saved_ = current ? current : "C";
    // The glibc name first; Windows' C runtime knows the locale by its own names.
    for (const char* name : {"de_DE.UTF-8", "de-DE", "German_Germany.1252"}) {
      active_ = std::setlocale(LC_ALL, name) != nullptr &&
                std::string(std::localeconv()->decimal_point) == ",";
      if (active_) break;
    }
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
