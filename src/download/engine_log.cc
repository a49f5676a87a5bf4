#include "download/engine_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace kavro {

void EngineLog(const Options& options, const char* format, ...) {
  if (!options.log_callback) return;
  // The buffer grows in steps of 1024 bytes until the text fits.
  std::string text(1024, '\0');
  for (;;) {
    va_list args;
    va_start(args, format);
    int needed = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (needed < 0) return;
    if (static_cast<size_t>(needed) < text.size()) {
      text.resize(static_cast<size_t>(needed));
      break;
    }
    text.resize(text.size() + 1024);
  }
  options.log_callback(text);
}

}  // namespace kavro
