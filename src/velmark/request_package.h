// The bytes of one analytics upload and of the service's answer: the event record and request
// package in the tagged encoding, gzip, AES-128-CBC under the per-process transport key (whose
// RSA-encrypted envelope travels in the header), and the 16-bit length frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmark/tag_codec.h"

namespace velmark {

// The largest package a 16-bit frame length (package + 4) can describe.
inline constexpr size_t kMaxFramedPackage = 65531;

struct TransportKey {
  std::string key;       // 16 ASCII characters: the AES key and initialisation vector
  std::string envelope;  // the key RSA-encrypted with the service's public key, Base64, 172 chars
};

// The process's transport key, made on first use from the OS's random source (the default key of
// the settings when that fails). Empty members when not even the default could be sealed.
const TransportKey& CurrentTransportKey();

// The framed upload of one event; nothing on failure (empty code, a crypto or compression error,
// a package too large for the frame), with the reason in `error`.
std::optional<std::string> PackageEvent(std::string_view event_code, const TextMap& params,
                                        std::string_view app_key, std::string* error = nullptr);
// The result code of the service's answer (-1: the service refused the event); nothing when any
// step of the decoding fails.
std::optional<int32_t> DecodeAnswer(std::string_view framed, const TransportKey& key);

// Pieces shared with the local collector.
std::string EscapeValue(std::string_view value);
std::optional<std::string> Gzip(std::string_view data);
// Stops at the end of the first gzip stream; fails past `max_output` bytes.
std::optional<std::string> Gunzip(std::string_view data, size_t max_output = 16u << 20);
// PKCS#7 padding, key and IV both `key`.
std::optional<std::string> AesEncrypt(std::string_view key, std::string_view plain);
// Whole blocks only; the padding is left in place (when `strip_padding` is false).
std::optional<std::string> AesDecrypt(std::string_view key, std::string_view data,
                                      bool strip_padding);
std::optional<std::string> Frame(std::string_view package);
// RSAES-PKCS1-v1_5 with a PEM public key, Base64 of the result.
std::optional<std::string> SealWithPublicKey(std::string_view public_key_pem,
                                             std::string_view plain);

}  // namespace velmark

namespace velmark {

// The service's side of the exchange, for the local collector and the tests: a framed answer
// carrying `result` in its response package, encrypted with `key`.
std::optional<std::string> EncodeAnswer(int32_t result, std::string_view key);

}  // namespace velmark
