// Random bytes from the operating system's cryptographic source, as CryptGenRandom gives them.
#pragma once

#include <cstddef>

namespace platform {

// Fills `size` bytes at `out`; false when the source fails.
bool GenRandom(void* out, size_t size);

}  // namespace platform
