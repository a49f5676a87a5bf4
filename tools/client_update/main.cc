// zenvora-client-update: asks the client-update service for the component list as the installer
// does (same settings, same request) and prints the answer's stored form. For the demo and for
// people checking a services set-up.
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "global_config/global_config.h"
#include "log/logger.h"
#include "requests/client_update_fetcher.h"
#include "state/product_paths.h"

int main() {
  state::ProductPaths::Get().Init("Zenvora");
  logging::Logger::Instance().Open("zenvora_install");
  auto info = tool::RequestClientUpdateInfo();
  logging::Logger::Instance().Close();
  if (!info) {
    const param::GlobalConfig& c = param::GlobalConfig::Instance();
    std::cerr << "component list request failed: error " << c.error_code << " (details "
              << c.detail_code_0 << ", " << c.detail_code_1 << ", " << c.detail_code_2 << ", "
              << c.detail_code_3 << ")\n";
    return 1;
  }
  nlohmann::json stored = *info;
  std::puts(stored.dump(2).c_str());
  return 0;
}
