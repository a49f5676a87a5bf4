// Extra certificate authorities for transfers (a test service's own CA), added to the system's;
// verification of peer and host stays on.
#pragma once

#include <string>

#include <curl/curl.h>

namespace kavro {

// `ca_file` (a host path of PEM certificates) must outlive the transfer; when it is empty the
// system's authorities alone are trusted (download/system_trust.h). The system's authorities and the file's are read once per process (again when the file
// changes) and shared by every connection: reading the system's bundle costs more than the
// TLS handshake that needs it.
void SetExtraTrust(CURL* easy, const std::string& ca_file);

}  // namespace kavro
