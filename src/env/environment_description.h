// The readable description of the machine for the diagnosis summary: ordered (name, value) pairs
// with the summary's own Chinese names. The caller lets graphics detection finish its start step
// first, so that the OpenGL version is this run's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace env {

using DescriptionEntries = std::vector<std::pair<std::string, std::string>>;

DescriptionEntries EnvironmentDescription();

// "{}GB（可用）/ {}GB（总内存）": available bytes >> 30, total bytes in GiB rounded up; empty for a
// total of 0.
std::string MemoryText(uint64_t available_bytes, uint64_t total_bytes);

}  // namespace env
