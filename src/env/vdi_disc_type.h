// Whether the product's image folder lies on a solid-state drive: "VDIImageDiscType" of the
// product key (1 yes, 0 no), computed on a thread and read by the reports.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace env {

// 1 when the image folder's drive is one of the solid-state letters, else 0.
uint32_t VdiImageDiscTypeOf(const std::vector<char>& solid_state_letters,
                            std::string_view image_folder);
// Builds a disk map, finds the solid-state letters and stores the type (on the caller's thread).
void ComputeVdiImageDiscType();
// The stored type (0 when absent), after starting the computation once per process.
uint32_t StoredVdiImageDiscType();

}  // namespace env
