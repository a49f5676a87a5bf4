#include "wrapper/install_texts.h"

#include <gtest/gtest.h>

#include "support/comma_locale.h"

namespace wrapper {
namespace {

// The store's progress texts use '.', whatever locale the toolkit set for the process.
TEST(InstallTexts, AppProgressReadsTheSameUnderACommaLocale) {
  testing_support::CommaDecimalLocale locale;
  ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing; scripts/setup-deps generates it";
  struct Case {
    const char* progress;
    double weight;
    double percent;
  } cases[] = {
      {"0.59", 1.0, 100.0},  // the product's own download took the whole bar
      {"0.59", 0.0, 59.0},  {"0.5", 0.6, 80.0},
      {"1", 0.0, 100.0},    {"0.25abc", 0.0, 25.0},  // what follows the number is ignored
      {"", 0.0, 0.0},       {"abc", 0.0, 0.0},
      {"0,5", 0.0, 0.0},  // a comma ends the number: the store never writes one
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(AppDownloadPercent(c.progress, c.weight), c.percent) << c.progress;
  }
  EXPECT_EQ(DownloadingText(59.5, "X"), "59.50% 正在下载X，请稍后...");
}

}  // namespace
}  // namespace wrapper
