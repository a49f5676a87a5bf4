/*
 * Keeps one process-wide copy of the settings behind a mutex. Setting and reading both copy the
 * whole struct, so a reader gets a consistent snapshot that later changes leave alone.
 */
#include "velmark/service_settings.h"

#include <mutex>

namespace velmark {

const char kBuiltInPublicKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDAZvRiReGec+P09Yrl5W1lCViJZ+"
    "eiGN1dsP5IxjxLSPfqxAiAPfa83qm0nKIrR2t1+J+6G1KHAlByapBCU6jWmY+5R+Q+"
    "HVJkSMORzhBGl0knh3mOAYqCmnk1AKXmew+q+YAzj0DDUdoqy6yFpt27BKe7mZka9m6tcD+sQnX2RQIDAQAB\n"
    "-----END PUBLIC KEY-----";

namespace {
std::mutex g_lock;
// Callers hold g_lock for as long as they use the reference.
ServiceSettings& Stored() {
  static ServiceSettings settings;
  return settings;
}
}  // namespace

void UseServiceSettings(const ServiceSettings& settings) {
  std::lock_guard<std::mutex> lock(g_lock);
  Stored() = settings;
}

ServiceSettings CurrentServiceSettings() {
  std::lock_guard<std::mutex> lock(g_lock);
  return Stored();
}

}  // namespace velmark
