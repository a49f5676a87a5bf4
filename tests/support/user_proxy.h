// The user's proxy setting as the fallback transport reads it: the proxy variables of the
// environment on Linux, the Internet settings' default connection in the user's registry on
// Windows (the test scope's HKEY_CURRENT_USER).
#pragma once

#include <string>

namespace testing_support {

// "host:port"; empty removes the setting.
void SetUserProxy(const std::string& host_port);

}  // namespace testing_support
