/*
 * Changes the process's own environment, which children started later inherit.
 */
#include <cstdlib>

#include "support/user_proxy.h"

namespace testing_support {

void SetUserProxy(const std::string& host_port) {
  // A leftover no_proxy could exempt hosts from the new proxy.
  for (const char* name : {"no_proxy", "NO_PROXY", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  if (host_port.empty())
    unsetenv("http_proxy");
  else
    setenv("http_proxy", ("http://" + host_port).c_str(), 1);
}

}  // namespace testing_support
