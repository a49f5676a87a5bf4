/*
 * Writes program-prefixed messages to standard error and turns them into exit codes.
 */
#include "error_print.h"

#include <iostream>

namespace services {

void PrintError(std::string_view what) { std::cerr << "zenvora-services: " << what << "\n"; }

int Failure(std::string_view what) {
  PrintError(what);
  return 1;
}

}  // namespace services
