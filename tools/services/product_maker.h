// A realistic product for the demo and the end-to-end tests: four components (types 1 to 4),
// each a folder with the fixture Setup.exe, its component.json and a payload of incompressible
// data, packed into files/<name>.7z of the state folder, with services.json's "client_update"
// listing them (URLs on the HTTPS listener, sizes and MD5s of the archives).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace services {

struct ProductOptions {
  std::string state_dir;
  std::string fixtures_dir;          // holds zenvora-fixture-setup and zenvora-fixture-program
  uint64_t payload_bytes = 3 << 20;  // per component
  std::string compression = "lzma2";
  int level = 1;
  std::string set_version = "5.2.0.1001";
};

// Makes the archives and writes "client_update" into services.json (other keys are kept).
// Returns the client_update object, or nothing with `error`.
std::optional<nlohmann::json> MakeProduct(const ProductOptions& options, std::string* error);

}  // namespace services
