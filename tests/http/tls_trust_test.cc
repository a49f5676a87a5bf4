/*
 * Checks the decision whether a server certificate is acceptable for a host, given a file with a
 * private authority. Certificates from the TestTls set are loaded from disk and run through a
 * table of hosts, with and without that file. Trust needs both a chain to the authority and a
 * matching name.
 */
#include "http/tls_trust.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "support/test_tls.h"

namespace tool {
namespace {

using testing_support::TestTls;

// Returns null when the file cannot be opened or parsed; BIO_free accepts null, so both paths
// share the cleanup.
std::unique_ptr<X509, decltype(&X509_free)> ReadCert(const std::string& path) {
  BIO* file = BIO_new_file(path.c_str(), "rb");
  X509* cert = file ? PEM_read_bio_X509(file, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(file);
  return {cert, &X509_free};
}

// The check the Windows transport makes itself when ca_file names a private authority.
TEST(ServerCertificateTrusted, ChainsToTheFileAndNamesTheHost) {
  const TestTls& tls = TestTls::Get();
  struct Case {
    const std::string& cert_file;
    const char* host;
    bool with_ca_file;
    bool trusted;
  };
  const Case cases[] = {
      {tls.server.cert_file, "127.0.0.1", true, true},
      {tls.server.cert_file, "localhost", true, true},
      {tls.server.cert_file, "LOCALHOST", true, true},
      {tls.server.cert_file, "127.0.0.2", true, false},
      {tls.server.cert_file, "[::1]", true, false},
      {tls.server.cert_file, "other.example", true, false},
      {tls.server.cert_file, "127.0.0.1", false, false},
      {tls.other_ca.cert_file, "127.0.0.1", true, false},
      {tls.other_name.cert_file, "other.example", true, true},
      {tls.other_name.cert_file, "127.0.0.1", true, false},
  };
  for (const Case& c : cases) {
    auto cert = ReadCert(c.cert_file);
    ASSERT_TRUE(cert) << c.cert_file;
    EXPECT_EQ(ServerCertificateTrusted(cert.get(), nullptr, c.host,
                                       c.with_ca_file ? tls.ca_file : std::string()),
              c.trusted)
        << c.cert_file << " " << c.host << " " << c.with_ca_file;
  }
}

}  // namespace
}  // namespace tool
