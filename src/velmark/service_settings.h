// Where the analytics client sends its packages and with which keys. The host sets these before
// InitSDK (the installer takes them from its settings file); the built-in values are placeholders
// of the maker's service: the public key's private half is kept by nobody here, so a local
// collector is always named together with its own public key.
#pragma once

#include <cstdint>
#include <string>

namespace velmark {

// The service's 1024-bit RSA public key, PEM "PUBLIC KEY" with one Base64 line (268 characters).
extern const char kBuiltInPublicKeyPem[];

struct ServiceSettings {
  std::string host = "collect.zenvora.example";
  uint16_t port = 8081;
  std::string public_key_pem = kBuiltInPublicKeyPem;
  // Used when no fresh transport key can be made; its envelope is made at first use.
  std::string default_transport_key = "k7m2x9q4w1z8r5t3";
};

void UseServiceSettings(const ServiceSettings& settings);
ServiceSettings CurrentServiceSettings();

}  // namespace velmark
