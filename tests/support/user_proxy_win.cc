#include <windows.h>

#include <cstdint>
#include <vector>

#include "support/user_proxy.h"

namespace testing_support {
namespace {

constexpr wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

void AppendDword(std::vector<uint8_t>& blob, uint32_t value) {
  for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// The binary DefaultConnectionSettings: version 0x46, a change counter, the flags (2: a fixed
// proxy), then the proxy, the bypass list and the configuration script, each as length and text.
void SetUserProxy(const std::string& host_port) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  std::vector<uint8_t> blob;
  AppendDword(blob, 0x46);
  AppendDword(blob, 1);
  AppendDword(blob, host_port.empty() ? 1 : 3);
  AppendDword(blob, static_cast<uint32_t>(host_port.size()));
  blob.insert(blob.end(), host_port.begin(), host_port.end());
  AppendDword(blob, 0);
  AppendDword(blob, 0);
  RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                 static_cast<DWORD>(blob.size()));
  RegCloseKey(key);
}

}  // namespace testing_support
