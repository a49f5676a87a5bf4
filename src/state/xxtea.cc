/*
 * Turns text into Base64 of XXTEA ciphertext and back. Encryption packs the text into 32-bit
 * words, appends its byte length as the last word and mixes the whole block in place; decryption
 * reverses these steps. The length word restores the exact size and exposes an implausible result,
 * as a wrong key usually gives.
 */
#include "state/xxtea.h"

#include <openssl/evp.h>

#include <vector>

namespace state {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9;

// Packs bytes little-endian and fills the last data word with zeros. With the length, "abcde"
// gives 0x64636261, 0x65 and 5.
std::vector<uint32_t> ToWords(std::string_view bytes, bool with_length) {
  size_t n = (bytes.size() + 3) / 4;
  std::vector<uint32_t> words(with_length ? n + 1 : n, 0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Going through uint8_t first stops a negative char from sign-extending over the neighbouring
    // bytes.
    words[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * (i % 4));
  }
  if (with_length) words[n] = static_cast<uint32_t>(bytes.size());
  return words;
}

std::string ToBytes(const std::vector<uint32_t>& words, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(words[i / 4] >> (8 * (i % 4)));
  return out;
}

uint32_t Mx(uint32_t sum, uint32_t y, uint32_t z, uint32_t p, uint32_t e, const uint32_t* k) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

void Encrypt(std::vector<uint32_t>& v, const uint32_t* k) {
  uint32_t n = static_cast<uint32_t>(v.size());
  // The algorithm needs two words and leaves a shorter block unchanged; non-empty text plus its
  // length word always has two.
  if (n < 2) return;
  // Short blocks get more rounds: 3 words give 6 + 17 = 23, and 60 words give 6.
  uint32_t rounds = 6 + 52 / n, sum = 0, z = v[n - 1], y;
  while (rounds-- > 0) {
    sum += kDelta;
    uint32_t e = (sum >> 2) & 3, p;
    for (p = 0; p < n - 1; ++p) {
      y = v[p + 1];
      // z carries the word just changed into the next step, while y is the neighbour still to be
      // changed. Decrypt relies on exactly this order.
      z = v[p] += Mx(sum, y, z, p, e, k);
    }
    y = v[0];
    z = v[n - 1] += Mx(sum, y, z, p, e, k);
  }
}

void Decrypt(std::vector<uint32_t>& v, const uint32_t* k) {
  uint32_t n = static_cast<uint32_t>(v.size());
  if (n < 2) return;
  // sum starts at the value Encrypt ended with, wrapping modulo 2^32 in the same way, and the
  // words are then undone from last to first.
  uint32_t rounds = 6 + 52 / n, sum = rounds * kDelta, y = v[0], z;
  while (rounds-- > 0) {
    uint32_t e = (sum >> 2) & 3, p;
    for (p = n - 1; p > 0; --p) {
      z = v[p - 1];
      y = v[p] -= Mx(sum, y, z, p, e, k);
    }
    z = v[n - 1];
    y = v[0] -= Mx(sum, y, z, p, e, k);
    sum -= kDelta;
  }
}

}  // namespace

std::string XxteaKey(std::string_view text) {
  std::string key(16, '\0');
  // Text stops at a zero byte or after 16 bytes and the rest stays zero. Applying this to its own
  // result changes nothing, so callers may pass a key that is already cut.
  for (size_t i = 0; i < 16 && i < text.size() && text[i] != '\0'; ++i) key[i] = text[i];
  return key;
}

std::string XxteaEncrypt(std::string_view plain, std::string_view key16) {
  if (plain.empty()) return "";
  auto v = ToWords(plain, true);
  auto k = ToWords(XxteaKey(key16), false);
  Encrypt(v, k.data());
  return ToBytes(v, v.size() * 4);
}

std::optional<std::string> XxteaDecrypt(std::string_view cipher, std::string_view key16) {
  if (cipher.empty()) return std::string();
  // Two words are the minimum: one of data and the length.
  if (cipher.size() % 4 != 0 || cipher.size() < 8) return std::nullopt;
  auto v = ToWords(cipher, false);
  auto k = ToWords(XxteaKey(key16), false);
  Decrypt(v, k.data());
  size_t max = (v.size() - 1) * 4;
  size_t length = v.back();
  // The length must end inside the last data word. With 3 words max is 8, so 5 to 8 pass and 4 or
  // 9 are refused.
  if (length > max || length + 3 < max) return std::nullopt;
  return ToBytes(v, length);
}

std::string Base64Encode(std::string_view bytes) {
  // The extra byte takes the terminating zero that EVP_EncodeBlock writes; the resize below drops
  // it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * (text.size() / 4) + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // "TQ==" decodes to a count of 3, less 2 for padding, leaving one byte.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string EncryptText(std::string_view plain, std::string_view key_text) {
  if (plain.empty()) return "";
  return Base64Encode(XxteaEncrypt(plain, XxteaKey(key_text)));
}

std::optional<std::string> DecryptText(std::string_view stored, std::string_view key_text) {
  if (stored.empty()) return std::string();
  auto cipher = Base64Decode(stored);
  if (!cipher) return std::nullopt;
  return XxteaDecrypt(*cipher, XxteaKey(key_text));
}

}  // namespace state
