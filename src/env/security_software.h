// Installed security products (from the security center) and the type value "SecuritySoftwareType"
// of the product key: one decimal digit per product of the table below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace env {

struct SecurityProduct {
  const char* name;  // searched in the display name, case-sensitive
  uint32_t code;
};
inline constexpr SecurityProduct kSecurityProducts[] = {
    {"Trovik", 1}, {"360", 10}, {"金山", 100}, {"瑞星", 1000}, {"火绒", 10000}};

// The display names of the security center's antivirus products.
std::vector<std::string> ListAntivirusNames();
// Each display name counts for the first table row it contains; each code counts once.
uint32_t SecuritySoftwareTypeOf(const std::vector<std::string>& display_names);
// Computes and stores the type (on the caller's thread).
void ComputeSecuritySoftwareType();
// The stored type (0 when absent); the store program itself computes it first, on a thread.
uint32_t StoredSecuritySoftwareType();

}  // namespace env
