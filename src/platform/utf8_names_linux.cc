// A per-thread locale (uselocale), never the process's: other threads keep theirs.
#include <locale.h>

#include "platform/utf8_names.h"

namespace platform {

Utf8NamesScope::Utf8NamesScope() {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return;  // names that need it then fail as refused
  utf8_ = utf8;
  previous_ = uselocale(utf8);
}

Utf8NamesScope::~Utf8NamesScope() {
  if (utf8_ == nullptr) return;
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(utf8_));
}

}  // namespace platform
