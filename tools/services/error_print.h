// How zenvora-services says what went wrong: one line on standard error, after the program's name
// ("zenvora-services: cannot listen on 127.0.0.1"), the same for every verb.
#pragma once

#include <string_view>

namespace services {

void PrintError(std::string_view what);

// Prints the error and gives the exit code of a verb that failed (1).
int Failure(std::string_view what);

}  // namespace services
