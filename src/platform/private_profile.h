// Private-profile (ini) files as GetPrivateProfileStringW and WritePrivateProfileStringW treat
// them: "[section]" lines and "key=value" lines; section and key names compare without regard to
// case; blanks around names and values are dropped, and one pair of matching quotes around a value
// is removed when read; lines starting with ';' are comments. Writing keeps every other line as it
// was, replaces the key's line or adds it at the end of its section, and adds a missing section at
// the end of the file; new lines end with CR LF. Paths are Windows paths of the machine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value, or `default_value` when the file, section or key is missing; at most `max_chars`
// bytes (the buffer size less its terminating zero).
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view default_value, std::string_view path,
                                    size_t max_chars = 259);
// The leading decimal number of the value (0 without digits), or `default_value`.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int default_value,
                         std::string_view path);
// Sets the key's value, creating the file and the section as needed; the file is rewritten in
// place through one handle.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view path);

class File;
// The same through a handle opened for reading and writing, for a caller that writes one file
// often (it saves opening the file and mapping its path every time).
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, File& file);

// The value in an ini text (nothing when the section or key is missing); the text form of a file
// with the key set. For the file calls above and for tests.
std::optional<std::string> ProfileLookup(std::string_view text, std::string_view section,
                                         std::string_view key);
std::string ProfileWith(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace platform
