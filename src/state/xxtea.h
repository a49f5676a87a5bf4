// XXTEA (the corrected block TEA cipher) in its common byte-array form, and the Base64 text form
// the local database stores encrypted columns in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace state {

// The 16-byte key from a text: its first 16 bytes, zero-padded; bytes after a zero byte are zero.
std::string XxteaKey(std::string_view text);

// Appends the plain length as a 32-bit word, encrypts all words, returns their bytes.
std::string XxteaEncrypt(std::string_view plain, std::string_view key16);
// The reverse; nothing when the data is not whole words or the stored length does not fit.
std::optional<std::string> XxteaDecrypt(std::string_view cipher, std::string_view key16);

// Standard Base64 with "=" padding.
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

// Encrypt then Base64; an empty text stays empty. Decrypt is the reverse.
std::string EncryptText(std::string_view plain, std::string_view key_text);
std::optional<std::string> DecryptText(std::string_view stored, std::string_view key_text);

}  // namespace state
