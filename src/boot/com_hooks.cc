/*
 * Reports success and keeps no state, so calls need no pairing.
 */
#include "boot/com_hooks.h"

namespace boot {

bool InitializeCom() { return true; }

void UninitializeCom() {}

}  // namespace boot
