// Process entry of the installer. The start-up sequence arrives with the start-up module; until then
// the program only makes sure its machine exists.
#include "platform/machine.h"

int main() {
  platform::Machine();
  return 0;
}
