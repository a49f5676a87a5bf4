// Small utilities shared by the installer's modules: folders, GUID text, the Windows version test,
// the parameter text of other programs and the store setting the installer reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace state {

// True when something exists at the path, otherwise whether creating it with its parents worked.
bool EnsureFolder(std::string_view path);

// A new GUID as 36 upper-case characters without braces (all zeros when generation fails).
std::string NewGuidString();

// The machine's NT version numbers are 6.1.
bool IsWindows7();

// The parameter text of a program start: "--key \"value\" " per entry in key order, with
// backslashes doubled and quotes escaped inside the value; an empty value gives two double quotes.
std::string BuildCommandLine(const std::map<std::string, std::string>& options);

// A store setting from HKCU ...\Settings\ZenvoraStore, cut to 32 bits; the store's default when
// absent.
int32_t ReadStoreSetting(std::string_view name);

}  // namespace state
