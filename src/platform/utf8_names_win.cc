// Archive libraries on Windows take and give names through their wide-character entry points,
// so no per-thread locale is needed here.
#include "platform/utf8_names.h"

namespace platform {

Utf8NamesScope::Utf8NamesScope() = default;
Utf8NamesScope::~Utf8NamesScope() = default;

}  // namespace platform
