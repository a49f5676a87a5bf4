// The engine's text lines: printf-style, handed to the options' log callback. The engine writes
// nothing anywhere else; with no callback set, nothing is formatted at all.
#pragma once

#include "download/options.h"

namespace kavro {

void EngineLog(const Options& options, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace kavro
