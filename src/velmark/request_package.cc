/*
 * Turns an event into an encrypted, framed request and reads the result code out of a framed
 * answer. PackageEvent encodes the event record into a request package, compresses it, encrypts it
 * with the transport key, adds a header holding that key sealed with the service's public key, and
 * frames the whole. DecodeAnswer takes the layers of an answer off in the opposite order, and
 * EncodeAnswer builds such an answer. The transport key is made on first use and shared by the
 * process, while compressors are borrowed from a pool for one package at a time.
 */
#include "velmark/request_package.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/crypt_random.h"
#include "velmark/service_settings.h"

namespace velmark {
namespace {

constexpr size_t kChunk = 16 * 1024;
constexpr char kLogVersion[] = "1.1.2.3";

// These deleters let unique_ptr free the OpenSSL objects on the early returns too.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

void SetError(std::string* error, const char* text) {
  if (error) *error = text;
}

int64_t EventTime(const TextMap& params) {
  auto it = params.find("event_time");
  if (it != params.end()) {
    int64_t value = 0;
    const char* end = it->second.data() + it->second.size();
    auto [ptr, ec] = std::from_chars(it->second.data(), end, value);
    // The whole text must be a number: for "123ms" parsing stops at the "m", ptr differs from end,
    // and the current time in milliseconds is used instead. A value too large for 64 bits also
    // falls back to the clock.
    if (ec == std::errc() && ptr == end && !it->second.empty()) return value;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string EventRecord(std::string_view event_code, const TextMap& params) {
  TagWriter w;
  w.BeginStruct(0);
  w.WriteText("", 0);
  w.WriteText("", 1);
  w.WriteText("", 2);
  w.WriteText(event_code, 3);
  w.WriteInt(0, 4);
  TextMap escaped;
  // Only the values are escaped; the keys go out as given.
  for (const auto& [key, value] : params) escaped.emplace(key, EscapeValue(value));
  w.WriteTextMap(escaped, 5);
  w.WriteBytes("", 6);
  // The time is read from the original parameters, not from the escaped copies.
  w.WriteInt(EventTime(params), 7);
  w.WriteInt(1, 8);
  w.WriteInt(1, 9);
  w.WriteText("", 10);
  w.EndStruct();
  return w.Take();
}

std::string RequestPackage(std::string_view app_key, std::string_view record) {
  TagWriter w;
  w.WriteInt(2, 0);
  w.WriteText(app_key, 1);
  w.WriteText("", 2);
  w.WriteText(kLogVersion, 3);
  // A list written by hand: its head at tag 4, a count of 1, then the record. The record is
  // appended raw because EventRecord has already encoded it with its own struct head at tag 0.
  w.WriteHead(4, kTypeList);
  w.WriteInt(1, 0);
  w.Append(record);
  w.WriteText("", 5);
  w.WriteTextMap({}, 6);
  w.WriteText("", 7);
  w.WriteText("", 8);
  w.WriteText("", 9);
  w.WriteText("win", 10);
  return w.Take();
}

std::string SocketRequestPackage(const TransportKey& key, std::string_view encrypted) {
  // The header's entries go out in this fixed order, not sorted, so it is written by hand.
  const std::pair<const char*, std::string_view> header[] = {
      {"sdk_platform", "2"}, {"encr_type", "rsapost"},  {"version", "v2"},
      {"cmd", "request_v2"}, {"vel_key", key.envelope}, {"wup_version", "3.0"},
      {"TYPE_COMPRESS", "2"}};
  TagWriter w;
  w.WriteHead(0, kTypeMap);
  // The count comes from the array, so an added entry is counted by itself. Each entry then
  // follows as its name at tag 0 and its value at tag 1.
  w.WriteInt(std::size(header), 0);
  for (const auto& [name, value] : header) {
    w.WriteText(name, 0);
    w.WriteText(value, 1);
  }
  w.WriteBytes(encrypted, 1);
  return w.Take();
}

std::optional<std::string> Cipher(std::string_view key, std::string_view data, bool encrypt,
                                  bool padding) {
  // AES-128 takes a key of exactly 16 bytes; OpenSSL gets a bare pointer and would read past a
  // shorter one.
  if (key.size() != 16) return std::nullopt;
  // CBC data comes in whole blocks of 16 bytes, so any other length cannot be decrypted.
  if (!encrypt && data.size() % 16 != 0) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  auto k = reinterpret_cast<const unsigned char*>(key.data());
  // The key bytes also serve as the initialization vector, so both sides need to agree on nothing
  // but the key.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, k, encrypt ? 1 : 0) != 1)
    return std::nullopt;
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
  // Padding adds up to one block: 20 bytes become 32, and 32 become 48. The string is cut to the
  // real length at the end.
  std::string out(data.size() + 16, '\0');
  int written = 0, last = 0;
  auto o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + written, &last) != 1)
    return std::nullopt;
  out.resize(static_cast<size_t>(written + last));
  return out;
}

// Prepares the configured default key first, then tries to replace it with a random one. The key
// and its envelope are set as a pair, since the receiver gets the key from the envelope.
TransportKey MakeTransportKey() {
  ServiceSettings settings = CurrentServiceSettings();
  TransportKey key{settings.default_transport_key, ""};
  // 172 characters is the Base64 length of 128 sealed bytes: 4 * ((128 + 2) / 3) = 4 * 43. An
  // envelope of another length is not used.
  if (auto envelope = SealWithPublicKey(settings.public_key_pem, key.key);
      envelope && envelope->size() == 172) {
    key.envelope = *envelope;
  } else {
    // An empty key marks that there is none, and PackageEvent then refuses to build a request.
    key.key.clear();
  }
  unsigned char random[8];
  if (!platform::GenRandom(random, sizeof random)) return key;
  // Eight random bytes give 16 hexadecimal digits, and these characters themselves are the 16-byte
  // AES key; the 17th place is for the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X%02X%02X", random[0], random[1],
                random[2], random[3], random[4], random[5], random[6], random[7]);
  auto envelope = SealWithPublicKey(settings.public_key_pem, text);
  // If sealing the random key fails, the default pair prepared above stays in place.
  if (envelope && envelope->size() == 172) key = {text, *envelope};
  return key;
}

std::mutex g_key_lock;
std::unique_ptr<TransportKey> g_key;

}  // namespace

// The first result is kept for the process, also when its key is empty. The reference stays valid
// after the lock is released because g_key is not replaced once set.
const TransportKey& CurrentTransportKey() {
  std::lock_guard<std::mutex> lock(g_key_lock);
  if (!g_key) g_key = std::make_unique<TransportKey>(MakeTransportKey());
  return *g_key;
}

// Replaces the characters that would break a list of name and value pairs: "a&b=1" becomes
// "a%26b%3D1". A carriage return and line feed become two spaces, and the text ends at the first
// zero byte.
std::string EscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\0':
        return out;
      case '\r':
      case '\n':
        out += ' ';
        break;
      case '&':
        out += "%26";
        break;
      case '+':
        out += "%2B";
        break;
      case '=':
        out += "%3D";
        break;
      case '|':
        out += "%7C";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// Compressors are kept and reset between packages: setting one up costs a quarter megabyte of
// fresh memory, which dominated the cost of a report.
class Deflater {
 public:
  Deflater() {
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own.
    ok_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                       Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  std::optional<std::string> Compress(std::string_view data) {
    // The reset drops what the previous package left in the stream, including one that failed
    // halfway.
    if (!ok_ || deflateReset(&stream_) != Z_OK) return std::nullopt;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    std::string out;
    int status = Z_OK;
    // With Z_FINISH, deflate returns Z_OK while it still needs output room and Z_STREAM_END when
    // done. An output of 40000 bytes takes three rounds: 16384, 16384 and 7232.
    while (status == Z_OK) {
      char chunk[kChunk];
      stream_.next_out = reinterpret_cast<Bytef*>(chunk);
      stream_.avail_out = sizeof chunk;
      status = deflate(&stream_, Z_FINISH);
      out.append(chunk, sizeof chunk - stream_.avail_out);
    }
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
  }

 private:
  // Zeroed because deflateInit2 reads the allocator fields, where null selects zlib's own
  // allocator.
  z_stream stream_{};
  bool ok_ = false;
};

// Idle compressors, one taken per package. Not thread_local: MinGW's runtime may free a thread's
// thread_local storage before it runs their destructors, which then read freed memory.
class DeflaterPool {
 public:
  // Creates a compressor when none is idle, so the pool grows to the largest number in use at once
  // and does not shrink.
  std::unique_ptr<Deflater> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return std::make_unique<Deflater>();
    std::unique_ptr<Deflater> deflater = std::move(idle_.back());
    idle_.pop_back();
    return deflater;
  }
  void Give(std::unique_ptr<Deflater> deflater) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(deflater));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Deflater>> idle_;
};

}  // namespace

std::optional<std::string> Gzip(std::string_view data) {
  static DeflaterPool* pool = new DeflaterPool;  // never destroyed: threads may outlive exit
  std::unique_ptr<Deflater> deflater = pool->Take();
  std::optional<std::string> out = deflater->Compress(data);
  // Given back after a failure as well, since the next Compress resets it first.
  pool->Give(std::move(deflater));
  return out;
}

// Expands a gzip stream up to its end and ignores bytes after it. A damaged or shortened stream,
// or more than max_output bytes, gives nothing.
std::optional<std::string> Gunzip(std::string_view data, size_t max_output) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char chunk[kChunk];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
    // Checked after each chunk, so memory use passes the limit by at most one chunk. The error
    // status also replaces Z_STREAM_END, so a finished but too large output is refused.
    if (out.size() > max_output) status = Z_MEM_ERROR;
    // No progress with input left means the stream is cut short.
    if (status == Z_OK && stream.avail_out != 0 && stream.avail_in == 0) status = Z_DATA_ERROR;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> AesEncrypt(std::string_view key, std::string_view plain) {
  return Cipher(key, plain, true, true);
}

// Without stripping, the filler of the last block stays in the result; with it, wrong padding
// makes the call return nothing.
std::optional<std::string> AesDecrypt(std::string_view key, std::string_view data,
                                      bool strip_padding) {
  return Cipher(key, data, false, strip_padding);
}

std::optional<std::string> Frame(std::string_view package) {
  // The length must fit the two bytes below, so this limit may not go above 65535 - 4 = 65531.
  if (package.size() > kMaxFramedPackage) return std::nullopt;
  // The length counts its own two bytes and the line ending: a package of 300 bytes gives 304,
  // written high byte first as 01 30.
  size_t length = package.size() + 4;
  std::string out;
  out.reserve(length);
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(length & 0xFF));
  out.append(package);
  out.append("\r\n");
  return out;
}

// Encrypts a short text with RSA and returns it as Base64 on one line. PKCS #1 padding takes at
// least 11 bytes, so a 128-byte key can seal at most 117, and its random filler makes the result
// differ from call to call.
std::optional<std::string> SealWithPublicKey(std::string_view public_key_pem,
                                             std::string_view plain) {
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  if (!bio) return std::nullopt;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!pkey) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  size_t size = 0;
  auto in = reinterpret_cast<const unsigned char*>(plain.data());
  // The call with a null output only asks for the size; the second call below writes the data.
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, plain.size()) != 1)
    return std::nullopt;
  std::string sealed(size, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(sealed.data()), &size, in,
                       plain.size()) != 1)
    return std::nullopt;
  // The first size is an upper bound, the second the real one.
  sealed.resize(size);
  // EVP_EncodeBlock also writes a terminating zero, hence the extra byte, which the resize below
  // removes.
  std::string base64(4 * ((size + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                               reinterpret_cast<const unsigned char*>(sealed.data()),
                               static_cast<int>(size));
  base64.resize(static_cast<size_t>(length));
  return base64;
}

// Returns the finished frame, or nothing with the reason in `error`, which may be null and is left
// alone on success.
std::optional<std::string> PackageEvent(std::string_view event_code, const TextMap& params,
                                        std::string_view app_key, std::string* error) {
  // Checked first, so that an empty code does not cause a transport key to be made.
  if (event_code.empty()) {
    SetError(error, "empty event code");
    return std::nullopt;
  }
  const TransportKey& key = CurrentTransportKey();
  if (key.key.empty()) {
    SetError(error, "no transport key");
    return std::nullopt;
  }
  auto compressed = Gzip(RequestPackage(app_key, EventRecord(event_code, params)));
  if (!compressed) {
    SetError(error, "compression failed");
    return std::nullopt;
  }
  auto encrypted = AesEncrypt(key.key, *compressed);
  if (!encrypted) {
    SetError(error, "encryption failed");
    return std::nullopt;
  }
  auto framed = Frame(SocketRequestPackage(key, *encrypted));
  // The size is known only after compression and encryption, so events that are too large are
  // found here at the last step.
  if (!framed) SetError(error, "package too large for its frame");
  return framed;
}

std::optional<int32_t> DecodeAnswer(std::string_view framed, const TransportKey& key) {
  // Keeps the subtraction below from wrapping; the 4 bytes are the length and the line ending that
  // Frame adds.
  if (framed.size() < 4) return std::nullopt;
  TagReader socket(framed.substr(2, framed.size() - 4));
  int64_t code = 0;
  TextMap header;
  std::string encrypted, text;
  // An answer has an integer at tag 0 before its map, so the map and the encrypted bytes sit one
  // tag later than in a request.
  if (!socket.ReadInt(code, 0, true, 4) || !socket.ReadTextMap(header, 1, true) ||
      !socket.ReadBytes(encrypted, 2, true) || !socket.ReadText(text, 3, false))
    return std::nullopt;
  // The padding can stay on because Gunzip stops at the end of the gzip stream.
  auto decrypted = AesDecrypt(key.key, encrypted, false);
  if (!decrypted) return std::nullopt;
  auto plain = Gunzip(*decrypted);
  if (!plain || plain->size() < 4) return std::nullopt;
  // Skips the 4-byte length that precedes the packet inside the compressed data.
  TagReader packet(std::string_view(*plain).substr(4));
  int64_t number = 0;
  std::string payload;
  TextMap map;
  // `number` and `text` are reused as throwaway targets: these reads step through the fields in
  // tag order and check that the required ones are present. Only the payload is used further.
  if (!packet.ReadInt(number, 1, true, 2) || !packet.ReadInt(number, 2, false, 1) ||
      !packet.ReadInt(number, 3, false, 4) || !packet.ReadInt(number, 4, true, 4) ||
      !packet.ReadText(text, 5, true) || !packet.ReadText(text, 6, true) ||
      !packet.ReadBytes(payload, 7, true))
    return std::nullopt;
  TagReader payload_reader(payload);
  TextMap entries;
  if (!payload_reader.ReadBytesMap(entries, 0, true)) return std::nullopt;
  // The result lies one level deeper, in a struct encoded as the bytes of this entry.
  auto detail = entries.find("detail");
  if (detail == entries.end()) return std::nullopt;
  TagReader response(detail->second);
  int64_t result = 0, time = 0;
  if (!response.BeginStruct(0, true) || !response.ReadInt(result, 0, true, 4) ||
      !response.ReadText(text, 1, true) || !response.ReadInt(time, 2, true, 8) ||
      !response.ReadText(text, 3, true))
    return std::nullopt;
  return static_cast<int32_t>(result);
}

}  // namespace velmark

namespace velmark {

// Builds the answer from the inside out: response struct, payload map, packet, then the socket
// fields. The tags must stay in step with those DecodeAnswer reads.
std::optional<std::string> EncodeAnswer(int32_t result, std::string_view key) {
  TagWriter response;
  response.BeginStruct(0);
  response.WriteInt(result, 0);
  response.WriteText("", 1);
  response.WriteInt(0, 2);
  response.WriteText("", 3);
  response.EndStruct();
  TagWriter payload;
  // The map is written by hand because its value is raw bytes rather than text.
  payload.WriteHead(0, kTypeMap);
  payload.WriteInt(1, 0);
  payload.WriteText("detail", 0);
  payload.WriteBytes(response.data(), 1);
  TagWriter packet;
  packet.WriteInt(3, 1);
  // Tags 2 and 3 are left out, which DecodeAnswer accepts because it reads them as optional.
  packet.WriteInt(0, 4);
  packet.WriteText("", 5);
  packet.WriteText("", 6);
  packet.WriteBytes(payload.data(), 7);
  std::string body(4, '\0');
  // This length includes its own 4 bytes and is stored high byte first: a packet of 300 bytes
  // gives 304, or 00 00 01 30.
  uint32_t length = static_cast<uint32_t>(packet.data().size() + 4);
  for (int i = 0; i < 4; ++i) body[i] = static_cast<char>(length >> (24 - 8 * i));
  body += packet.data();
  auto compressed = Gzip(body);
  if (!compressed) return std::nullopt;
  // Gives nothing unless the key has 16 bytes.
  auto encrypted = AesEncrypt(key, *compressed);
  if (!encrypted) return std::nullopt;
  TagWriter socket;
  socket.WriteInt(0, 0);
  socket.WriteTextMap({}, 1);
  socket.WriteBytes(*encrypted, 2);
  socket.WriteText("", 3);
  return Frame(socket.data());
}

}  // namespace velmark
