// Throw-away TLS identities for the HTTPS request tests, made once per test program: a private
// authority (its PEM is what the ca_file setting names), a server of 127.0.0.1 and localhost under
// it, the same names under another authority, and another name under the private authority.
#pragma once

#include <string>

namespace testing_support {

struct TlsIdentity {
  std::string cert_file;  // host paths of PEM files
  std::string key_file;
};

struct TestTls {
  std::string ca_file;
  TlsIdentity server;      // 127.0.0.1 and localhost, under the private authority
  TlsIdentity other_ca;    // the same names, under another authority
  TlsIdentity other_name;  // "other.example", under the private authority

  static const TestTls& Get();
};

}  // namespace testing_support
