/*
 * Builds and reads the trailer that ends an installer file, and fetches the block in front of it.
 * ReadEmbeddedBlock works backwards from the end of the file: trailer, magic and length, bounds,
 * block bytes, MD5. It stops at the first check that fails and names it in the status. All reads
 * go through ReadExactly and the caller's callback; the overload for bytes in memory only supplies
 * such a callback.
 */
#include "global_config/install_trailer.h"

#include <algorithm>

#include "global_config/md5.h"

namespace param {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// Loops because the callback may deliver fewer bytes than asked for. After a failure `out` still
// has its full size with only the front filled, so callers must not use it.
bool ReadExactly(const ReadAtFn& read_at, uint64_t offset, std::string& out, size_t size) {
  out.assign(size, '\0');
  size_t done = 0;
  while (done < size) {
    auto n = read_at(offset + done, out.data() + done, size - done);
    if (!n || *n == 0) return false;
    done += *n;
  }
  return true;
}

std::string EncodeTrailer(std::string_view block) {
  std::string trailer(kTrailerSize, '\0');
  uint32_t length = static_cast<uint32_t>(block.size());
  // Low byte first: 3828 is 0x0EF4, stored as F4 0E.
  trailer[0] = static_cast<char>(kTrailerMagic & 0xFF);
  trailer[1] = static_cast<char>(kTrailerMagic >> 8);
  for (int i = 0; i < 4; ++i) trailer[2 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  std::string md5 = Md5Hex(block);
  std::copy(md5.begin(), md5.end(), trailer.begin() + 6);  // then the zero byte and the spare
  return trailer;
}

Trailer DecodeTrailer(std::string_view bytes) {
  // The step through unsigned char matters where char is signed: a byte such as 0xF4 would
  // otherwise spread ones into the higher bits.
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  Trailer t;
  t.magic = static_cast<uint16_t>(byte(0) | byte(1) << 8);
  t.length = byte(2) | byte(3) << 8 | byte(4) << 16 | byte(5) << 24;
  std::string_view md5_field = bytes.substr(6, 34);
  t.md5_text = std::string(md5_field.substr(0, md5_field.find('\0')));
  return t;
}

EmbeddedBlock ReadEmbeddedBlock(std::optional<uint64_t> file_size, const ReadAtFn& read_at) {
  EmbeddedBlock result;
  if (!file_size) return result;  // kNoSize

  std::string trailer_bytes;
  if (*file_size < kTrailerSize ||
      !ReadExactly(read_at, *file_size - kTrailerSize, trailer_bytes, kTrailerSize)) {
    result.status = BlockStatus::kNoTrailer;
    return result;
  }
  Trailer trailer = DecodeTrailer(trailer_bytes);
  if (trailer.magic != kTrailerMagic || trailer.length == 0) {
    result.status = BlockStatus::kBadMagic;
    return result;
  }
  // A length that reaches in front of the file start is refused before anything is allocated,
  // so a stray trailer cannot make the installer reserve gigabytes.
  if (trailer.length > *file_size - kTrailerSize) {
    result.status = BlockStatus::kBlockUnreadable;
    return result;
  }
  // Cannot wrap below zero after the two size checks above. A file of 1000 bytes with a length of
  // 200 gives 1000 - 40 - 200 = 760.
  result.offset = *file_size - kTrailerSize - trailer.length;
  if (!ReadExactly(read_at, result.offset, result.bytes, trailer.length)) {
    result.bytes.clear();
    result.status = BlockStatus::kBlockUnreadable;
    return result;
  }
  if (!EqualsIgnoringCase(Md5Hex(result.bytes), trailer.md5_text)) {
    result.bytes.clear();
    result.status = BlockStatus::kMd5Mismatch;
    return result;
  }
  // Without a zero byte, find gives npos and the whole block becomes the text.
  result.text = result.bytes.substr(0, result.bytes.find('\0'));
  result.status = BlockStatus::kOk;
  return result;
}

EmbeddedBlock ReadEmbeddedBlock(std::string_view file) {
  return ReadEmbeddedBlock(
      file.size(), [file](uint64_t offset, void* buffer, size_t size) -> std::optional<size_t> {
        // Zero bytes read makes ReadExactly fail, and returning here keeps the subtraction below
        // from wrapping.
        if (offset >= file.size()) return 0;
        size_t n = std::min<uint64_t>(size, file.size() - offset);
        std::copy_n(file.data() + offset, n, static_cast<char*>(buffer));
        return n;
      });
}

}  // namespace param
