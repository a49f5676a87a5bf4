#include "backlog.h"

namespace services {

void WidenBacklog(int) {}

}  // namespace services
