// Linked into every test program: the tests talk to servers on 127.0.0.1 that they start
// themselves, so a proxy of the user's environment must not stand in between (libcurl and the
// programs the tests start read these variables).
#include <cstdlib>
#include <initializer_list>

namespace {

struct ClearProxyVariables {
  ClearProxyVariables() {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "ALL_PROXY", "ftp_proxy", "FTP_PROXY"})
      unsetenv(name);
  }
} clear_proxy_variables;

}  // namespace
