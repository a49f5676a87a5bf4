// Extra certificate authorities for the engine's transfers (a test service's own CA), added to the
// system's; verification of peer and host stays on.
#pragma once

#include <string>

#include <curl/curl.h>

namespace kavro {

// `ca_file` (a host path of PEM certificates) must outlive the transfer; nothing when empty.
void SetExtraTrust(CURL* easy, const std::string& ca_file);

}  // namespace kavro
