/*
 * Reads a TargetFile from start to end under its lock and turns the bytes into hexadecimal text.
 * FileDigest picks the algorithm; EvpDigest and Crc32Digest each hand ReadBlocks a callback that
 * feeds their running state, and a failed read or a stop drops the partial result. The comparison
 * functions work on finished texts and do not touch the file.
 */
#include "download/file_digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "platform/text.h"

namespace kavro {
namespace {

constexpr size_t kBlock = 1024;
// Bytes fetched per read; the digest still advances (and looks at the stop event) per block.
constexpr size_t kReadSize = 256 * kBlock;

// Feeds the whole file to `update` block by block; false on a read failure or a stop.
template <typename Update>
bool ReadBlocks(TargetFile& file, const StopEvent& stop, Update update) {
  // Held until the last block is digested, so other holders of this lock wait for the whole pass.
  std::lock_guard guard(file.lock());
  // A closed temporary file is opened for the digest only.
  bool opened_here = false;
  if (!file.IsOpen()) {
    if (!file.Open()) return false;
    opened_here = true;
  }
  std::vector<char> buffer(kReadSize);
  int64_t offset = 0;
  bool ok = true;
  for (;;) {
    auto got = file.ReadAt(offset, buffer.data(), buffer.size());
    if (!got) {
      ok = false;
      break;
    }
    // Zero bytes mean the end of the file. An empty file gets here at once and succeeds without a
    // call to `update`.
    if (*got == 0) break;
    // A read of 2500 bytes gives blocks of 1024, 1024 and 452.
    for (size_t at = 0; at < *got; at += kBlock) {
      if (stop.IsSet()) {
        ok = false;
        break;
      }
      update(reinterpret_cast<const unsigned char*>(buffer.data() + at),
             std::min(kBlock, *got - at));
    }
    // The break above leaves only the block loop; this one ends the reading.
    if (!ok) break;
    offset += static_cast<int64_t>(*got);
  }
  // Reached after a failure or a stop too, so a file that was closed before is closed again.
  if (opened_here) file.Close();
  return ok;
}

std::optional<std::string> EvpDigest(TargetFile& file, const EVP_MD* md, const StopEvent& stop) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::nullopt;
  bool update_ok = true;
  bool read_ok = ReadBlocks(file, stop, [&](const unsigned char* data, size_t size) {
    update_ok = update_ok && EVP_DigestUpdate(ctx.get(), data, size) == 1;
  });
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int out_size = 0;
  if (!read_ok || !update_ok || EVP_DigestFinal_ex(ctx.get(), out, &out_size) != 1) {
    return std::nullopt;
  }
  return platform::HexText(out, out_size, platform::HexCase::kLower);
}

std::optional<std::string> Crc32Digest(TargetFile& file, const StopEvent& stop) {
  uLong crc = crc32(0L, Z_NULL, 0);
  bool ok = ReadBlocks(file, stop, [&](const unsigned char* data, size_t size) {
    crc = crc32(crc, data, static_cast<uInt>(size));
  });
  if (!ok) return std::nullopt;
  // Highest byte first and always four bytes, so leading zeros stay: 0xABCD becomes "0000abcd".
  unsigned char bytes[4] = {static_cast<unsigned char>(crc >> 24),
                            static_cast<unsigned char>(crc >> 16),
                            static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
  return platform::HexText(bytes, 4, platform::HexCase::kLower);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> FileDigest(TargetFile& file, int32_t hash_type, const StopEvent& stop) {
  switch (static_cast<HashType>(hash_type)) {
    case HashType::kMd5:
      return EvpDigest(file, EVP_md5(), stop);
    case HashType::kCrc32:
      return Crc32Digest(file, stop);
    case HashType::kSha1:
      return EvpDigest(file, EVP_sha1(), stop);
    case HashType::kSha256:
      return EvpDigest(file, EVP_sha256(), stop);
  }
  // A number outside the enum matches no case and ends here.
  return std::nullopt;
}

bool HexDigestEquals(const std::string& hex, const std::string& expected) {
  return EqualNoCase(hex, expected);
}

bool ContentMd5Matches(const std::string& hex, const std::string& expected) {
  if (EqualNoCase(hex, expected)) return true;
  if (hex.size() % 2 != 0 || hex.empty()) return false;
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  // Base64 takes 4 characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock
  // writes. The 16 bytes of an MD5 need 4 * 6 + 1 = 25; the call returns 24, and the resize cuts
  // the NUL off.
  std::string base64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  base64.resize(n < 0 ? 0 : static_cast<size_t>(n));
  // Compared exactly, because letter case carries data in base64.
  return !base64.empty() && base64 == expected;
}

}  // namespace kavro
