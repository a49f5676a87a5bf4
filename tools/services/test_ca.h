// The services' own test certificate authority: a CA key and certificate, and a server certificate
// for 127.0.0.1 and localhost signed by it, kept as PEM files in the state folder. Made on first
// start and reused afterwards, so a client that trusts the CA file once keeps trusting the server.
#pragma once

#include <string>

namespace services {

struct CaFiles {
  std::string ca_cert;      // ca.pem: what clients trust
  std::string ca_key;       // ca.key.pem
  std::string server_cert;  // server.pem
  std::string server_key;   // server.key.pem
};

// The file names inside `state_dir`.
CaFiles CaFilesIn(const std::string& state_dir);

// Creates the CA and the server certificate when any of the four files is missing (all four are
// made anew then). Returns false with `error` set when OpenSSL or the files fail.
bool EnsureTestCa(const std::string& state_dir, std::string* error);

}  // namespace services
