/*
 * Writes straight to the descriptor, continuing after partial writes and giving up at the first
 * failed or empty one.
 */
#include "platform/standard_error.h"

#include <unistd.h>

namespace platform {

void WriteStandardError(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written <= 0) return;
    data += written;
    size -= static_cast<size_t>(written);
  }
}

}  // namespace platform
