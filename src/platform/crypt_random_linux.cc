/*
 * Fills the buffer by calling getrandom until every byte has arrived, since one call may deliver
 * fewer bytes or be interrupted by a signal.
 */
#include "platform/crypt_random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool GenRandom(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < size) {
    ssize_t got = getrandom(bytes + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace platform
