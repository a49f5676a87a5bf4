// Digests of the temporary file for the final check: MD5, CRC-32, SHA-1 and SHA-256 as lower-case
// hexadecimal text. The file is read in 1024-byte blocks and the stop event is looked at before
// each block, so a stopped run does not wait for a digest of a large file.
#pragma once

#include <optional>
#include <string>

#include "download/options.h"
#include "download/target_file.h"

namespace kavro {

enum class HashType : int32_t { kMd5 = 0, kCrc32 = 1, kSha1 = 2, kSha256 = 3 };

// Nothing for an unknown type, a read failure, or when the stop event is set.
std::optional<std::string> FileDigest(TargetFile& file, int32_t hash_type, const StopEvent& stop);

// Hexadecimal digest texts compared without regard to letter case.
bool HexDigestEquals(const std::string& hex, const std::string& expected);
// Whether a server's Content-MD5 header names the MD5 `hex`: as hexadecimal text in any letter
// case, or in the base64 form that the header carries by its standard.
bool ContentMd5Matches(const std::string& hex, const std::string& header);

}  // namespace kavro
