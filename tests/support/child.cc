// What a child's handle does the same way on both systems.
#include "support/child.h"

namespace testing_support {

bool Child::WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto line = ReadLine(left);
    if (!line) return false;
    if (line->find(text) != std::string::npos) return true;
  }
}

}  // namespace testing_support
