// The install JSON block at the end of an installer file and the 40-byte trailer behind it:
//   offset 0, 2 bytes: magic 3828, little-endian
//   offset 2, 4 bytes: L, the block's length in bytes, little-endian
//   offset 6, 34 bytes: MD5 of the L bytes as 32 hexadecimal digits, a zero byte, a spare byte
// The block is the L bytes just before the trailer; its text ends at its first zero byte.
// Pure functions: the reader gets the file through a callback, so the installer reads its own
// executable, the stamping tool a buffer, and the fuzz target its input the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace param {

inline constexpr size_t kTrailerSize = 40;
inline constexpr uint16_t kTrailerMagic = 3828;

struct Trailer {
  uint16_t magic = 0;
  uint32_t length = 0;
  std::string md5_text;  // the field's text up to its first zero byte (at most 34 characters)
};

// The 40 trailer bytes for `block`, with the MD5 in upper case.
std::string EncodeTrailer(std::string_view block);
// `bytes` must hold kTrailerSize bytes.
Trailer DecodeTrailer(std::string_view bytes);

// Why reading the embedded block stopped; each has its own log line in the installer.
enum class BlockStatus {
  kOk,
  kNoSize,           // the file's size is unknown
  kNoTrailer,        // the 40 trailer bytes could not be read (also: a file shorter than 40 bytes)
  kBadMagic,         // wrong magic, or L = 0
  kBlockUnreadable,  // the L bytes could not be read (also: L larger than the file allows)
  kMd5Mismatch,
};

struct EmbeddedBlock {
  BlockStatus status = BlockStatus::kNoSize;
  uint64_t offset = 0;  // file offset of the block
  std::string bytes;    // all L bytes
  std::string text;     // the bytes up to the first zero byte
};

// Reads `size` bytes at `offset` into the buffer; the count read, or nothing on failure.
using ReadAtFn = std::function<std::optional<size_t>(uint64_t offset, void* buffer, size_t size)>;

// Finds and checks the block of a file of `file_size` bytes (nothing when the size is unknown).
// Reads exactly `size` bytes at `offset` into `out`; a short read counts as a failure.
bool ReadExactly(const ReadAtFn& read_at, uint64_t offset, std::string& out, size_t size);

EmbeddedBlock ReadEmbeddedBlock(std::optional<uint64_t> file_size, const ReadAtFn& read_at);
// The same over bytes in memory.
// Reads exactly `size` bytes at `offset` into `out`; a short read counts as a failure.
bool ReadExactly(const ReadAtFn& read_at, uint64_t offset, std::string& out, size_t size);

EmbeddedBlock ReadEmbeddedBlock(std::string_view file);

}  // namespace param
