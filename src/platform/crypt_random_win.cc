#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "platform/crypt_random.h"

namespace platform {

bool GenRandom(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  // The size is a ULONG: larger requests go in pieces.
  while (size > 0) {
    ULONG piece = static_cast<ULONG>(std::min<size_t>(size, ULONG_MAX));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    bytes += piece;
    size -= piece;
  }
  return true;
}

}  // namespace platform
