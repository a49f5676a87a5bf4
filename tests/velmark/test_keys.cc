/*
 * Takes framed uploads and answers apart, and builds answers, with plain OpenSSL and zlib calls.
 * An upload passes through Unframe and Parser, RsaOpen recovers its transport key, AesOpen and
 * Inflate use that key to open the request package, and that package is parsed once more for its
 * fields. SealAnswer applies the same layers outwards and AnswerBody removes them. TestKeys has to
 * run before the client encrypts anything, because its first call installs the public key that
 * belongs to the private one. The parsed private keys are shared between threads behind a mutex.
 */
#include "test_keys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "velmark/service_settings.h"

namespace velmark_test {
namespace {

// Copies the text out, because the memory that BIO_get_mem_data points to belongs to the BIO and
// goes away with BIO_free.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

KeyPair MakeKeys() {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  if (!key) throw std::runtime_error("RSA key generation failed");
  BIO* pub = BIO_new(BIO_s_mem());
  BIO* priv = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(pub, key);
  // With no cipher given the private key is written unencrypted, so ParsedPrivateKey can read it
  // without a passphrase.
  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
  KeyPair pair{BioText(pub), BioText(priv)};
  BIO_free(pub);
  BIO_free(priv);
  EVP_PKEY_free(key);
  return pair;
}

// EVP_DecodeBlock turns padding into zero bytes and counts them, so up to two trailing '=' are
// taken off the size: "TQ==" decodes to 3 bytes, pad is 2, and the single byte "M" is left.
std::string Base64Decode(const std::string& text) {
  std::string out(text.size(), '\0');
  int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()));
  if (size < 0) throw std::runtime_error("bad base64");
  size_t pad = 0;
  while (pad < 2 && !text.empty() && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(size) - pad);
  return out;
}

// Each key text is parsed once: OpenSSL 3 looks for a decoder under a process-wide lock, so a
// collector that parsed the key for every upload answered many concurrent uploads (four senders of
// fifteen workers each under Wine) only seconds later, after the senders had given up. Parsed keys
// are kept to the process's end (freeing them after OpenSSL's own exit clean-up would crash).
EVP_PKEY* ParsedPrivateKey(const std::string& private_pem) {
  static std::mutex lock;
  // Never destroyed, so the keys stay reachable to the end (also for the leak checker).
  static auto* keys = new std::map<std::string, EVP_PKEY*>();
  // The lock is held during the parse as well, so a second thread with the same text waits and
  // then finds the finished key instead of parsing again.
  std::lock_guard guard(lock);
  auto it = keys->find(private_pem);
  if (it != keys->end()) return it->second;
  BIO* bio = BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A text that fails to parse is not remembered: the caller gets null and the next call tries
  // again. The map owns the keys it returns, so callers must not free them.
  if (key) keys->emplace(private_pem, key);
  return key;
}

std::string RsaOpen(const std::string& private_pem, const std::string& sealed) {
  EVP_PKEY* key = ParsedPrivateKey(private_pem);
  if (!key) throw std::runtime_error("bad private key");
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::string out(512, '\0');
  // Goes in as the room in the buffer and comes back as the length of the plain text, to which the
  // buffer is then cut.
  size_t size = out.size();
  bool ok =
      EVP_PKEY_decrypt_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) throw std::runtime_error("RSA decryption failed");
  out.resize(size);
  return out;
}

// The key must hold at least 16 bytes, since OpenSSL gets only a bare pointer and reads 16 from
// it, once as the AES-128 key and once as the initialisation vector.
std::string AesOpen(const std::string& key, const std::string& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto k = reinterpret_cast<const unsigned char*>(key.data());
  std::string out(data.size() + 16, '\0');
  int a = 0, b = 0;
  // The update step writes `a` bytes and the final step, which checks and removes the padding,
  // writes `b` more behind them. The && chain stops at the first failure, and the context is freed
  // before anything is thrown.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, k) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &a,
                              reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<int>(data.size())) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + a, &b) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("AES decryption or padding failed");
  out.resize(static_cast<size_t>(a + b));
  return out;
}

std::string Inflate(const std::string& data) {
  z_stream s{};
  // 31 is the largest window, 15, plus 16, which makes zlib accept a gzip wrapper only.
  inflateInit2(&s, 31);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int status = Z_OK;
  // Input that ends early cannot loop for ever: once inflate can make no progress it returns
  // Z_BUF_ERROR, which leaves the loop and fails the check below. Empty input ends the same way.
  while (status == Z_OK) {
    char chunk[4096];
    s.next_out = reinterpret_cast<Bytef*>(chunk);
    s.avail_out = sizeof chunk;
    status = inflate(&s, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - s.avail_out);
  }
  // Bytes left over after the end of the stream count as an error too, so trailing data does not
  // go unnoticed.
  bool whole = status == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  if (!whole) throw std::runtime_error("not exactly one gzip stream");
  return out;
}

// A cursor over the encoded bytes. `p` only moves forward and never passes the end of `d`. `d` is
// just a view, so the caller's bytes must outlive the parser, while the fields it returns hold
// their own copies.
struct Parser {
  std::string_view d;
  size_t p = 0;
  uint8_t Byte() {
    if (p >= d.size()) throw std::runtime_error("past the end");
    return static_cast<uint8_t>(d[p++]);
  }
  // Collects the bytes unsigned; One casts the result to the signed type of the same width. FF FE
  // read as two bytes is 65534, and as int16_t it becomes -2.
  uint64_t BigEndian(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | Byte();
    return v;
  }
  std::string Take(size_t n) {
    // Compares with what is left rather than testing p + n, which could wrap round for a huge n.
    if (n > d.size() - p) throw std::runtime_error("past the end");
    std::string s(d.substr(p, n));
    p += n;
    return s;
  }
  Field One() {
    Field f;
    // The low half of the head byte is the type and the high half the tag: 2D is type 13 with tag
    // 2. A high half of 15 means the tag did not fit and follows in its own byte, so F6 10 is type
    // 6 with tag 16.
    uint8_t head = Byte();
    f.type = head & 15;
    f.tag = head >> 4;
    if (f.tag == 15) f.tag = Byte();
    switch (f.type) {
      case 0:
        f.number = static_cast<int8_t>(BigEndian(1));
        break;
      case 1:
        f.number = static_cast<int16_t>(BigEndian(2));
        break;
      case 2:
        f.number = static_cast<int32_t>(BigEndian(4));
        break;
      case 3:
        f.number = static_cast<int64_t>(BigEndian(8));
        break;
      case 6:
        f.bytes = Take(Byte());
        break;
      case 7:
        f.bytes = Take(BigEndian(4));
        break;
      case 8:
      case 9: {
        // The count is itself a whole field, so it is read with One. A map holds two fields for
        // each entry, and a count of 2 therefore reads four children: key, value, key, value. A
        // zero count leaves the children empty.
        int64_t n = One().number;
        for (int64_t i = 0; i < (f.type == 8 ? 2 * n : n); ++i) f.children.push_back(One());
        break;
      }
      // A structure has no count: its members run until the end byte 0B, which is stepped over
      // here so that the next field starts cleanly.
      case 10:
        while (static_cast<uint8_t>(d.at(p)) != 0x0B) f.children.push_back(One());
        ++p;
        break;
      // Type 12 stands for zero and has no bytes after its head; `number` keeps its initial 0.
      case 12:
        break;
      case 13: {
        if (Byte() != 0x00) throw std::runtime_error("byte list without its 00 head");
        // A negative length turns into a huge size_t, which Take refuses.
        f.bytes = Take(static_cast<size_t>(One().number));
        break;
      }
      default:
        throw std::runtime_error("unexpected type " + std::to_string(f.type));
    }
    return f;
  }
};

// The package inside a frame: a 16-bit length that counts everything, the package, CR LF.
std::string_view Unframe(std::string_view framed) {
  if (framed.size() < 4) throw std::runtime_error("short frame");
  // The smallest frame is 00 04 0D 0A: length 4, an empty package, CR LF.
  size_t length = (static_cast<uint8_t>(framed[0]) << 8) | static_cast<uint8_t>(framed[1]);
  if (length != framed.size() || framed.substr(framed.size() - 2) != "\r\n")
    throw std::runtime_error("bad frame");
  return framed.substr(2, framed.size() - 4);
}

// Children come in key, value order. Only their `bytes` are used, so a numeric value would show as
// an empty text, and of two equal keys the later one wins.
std::map<std::string, std::string> MapOf(const Field& field) {
  if (field.type != 8) throw std::runtime_error("not a map");
  std::map<std::string, std::string> out;
  for (size_t i = 0; i + 1 < field.children.size(); i += 2)
    out[field.children[i].bytes] = field.children[i + 1].bytes;
  return out;
}

}  // namespace

const KeyPair& TestKeys() {
  // The static initialiser runs once even when several threads call first. It changes only the
  // public key in a copy of the current settings, so the other settings stay as they were.
  static const KeyPair keys = [] {
    KeyPair pair = MakeKeys();
    velmark::ServiceSettings settings = velmark::CurrentServiceSettings();
    settings.public_key_pem = pair.public_pem;
    velmark::UseServiceSettings(settings);
    return pair;
  }();
  return keys;
}

std::vector<Field> ParseFields(std::string_view data) {
  Parser parser{data};
  std::vector<Field> fields;
  while (parser.p < data.size()) fields.push_back(parser.One());
  return fields;
}

// Returns the first match as a reference into `fields`, so the vector must outlive the result.
const Field& FieldAt(const std::vector<Field>& fields, int tag) {
  for (const Field& f : fields)
    if (f.tag == tag) return f;
  throw std::runtime_error("no field with tag " + std::to_string(tag));
}

DecodedUpload DecodeUpload(std::string_view framed, const std::string& private_pem) {
  auto socket = ParseFields(Unframe(framed));
  DecodedUpload up;
  const Field& header = FieldAt(socket, 0);
  for (size_t i = 0; i + 1 < header.children.size(); i += 2)
    up.header[header.children[i].bytes] = header.children[i + 1].bytes;
  // The header carries the transport key as base64 of the RSA-sealed bytes. It has to be opened
  // first, since the body under tag 1 is encrypted with it.
  up.transport_key = RsaOpen(private_pem, Base64Decode(up.header.at("vel_key")));
  up.request_bytes = Inflate(AesOpen(up.transport_key, FieldAt(socket, 1).bytes));
  auto request = ParseFields(up.request_bytes);
  up.app_key = FieldAt(request, 1).bytes;
  up.log_version = FieldAt(request, 3).bytes;
  up.platform = FieldAt(request, 10).bytes;
  const Field& list = FieldAt(request, 4);
  // With exactly one event required, children[0] below exists and no second event is silently
  // ignored.
  if (list.children.size() != 1) throw std::runtime_error("not one event");
  const Field& record = list.children[0];
  up.event_code = FieldAt(record.children, 3).bytes;
  up.params = MapOf(FieldAt(record.children, 5));
  up.event_time = FieldAt(record.children, 7).number;
  return up;
}

std::string AnswerBody(std::string_view framed, const std::string& transport_key) {
  auto socket = ParseFields(Unframe(framed));
  return Inflate(AesOpen(transport_key, FieldAt(socket, 2).bytes));
}

std::string SealAnswer(const std::string& body, const std::string& transport_key) {
  // gzip at the default level, as the service would send it.
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives enough room for the worst case, so a single deflate call with Z_FINISH can
  // write the whole stream.
  std::string gz(deflateBound(&s, body.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  s.avail_in = static_cast<uInt>(body.size());
  s.next_out = reinterpret_cast<Bytef*>(gz.data());
  s.avail_out = static_cast<uInt>(gz.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  gz.resize(gz.size() - s.avail_out);
  deflateEnd(&s);
  // AES-128-CBC with PKCS #7 padding, the key as its own initialisation vector.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto k = reinterpret_cast<const unsigned char*>(transport_key.data());
  std::string sealed(gz.size() + 16, '\0');
  int a = 0, c = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, k) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(sealed.data()), &a,
                              reinterpret_cast<const unsigned char*>(gz.data()),
                              static_cast<int>(gz.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(sealed.data()) + a, &c) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // The length goes out as a type 1 number, which the parser reads as a signed 16-bit value; above
  // 0x7FFF it would come back negative.
  if (!ok || sealed.size() > 0x7FFF) throw std::runtime_error("AES encryption failed");
  sealed.resize(static_cast<size_t>(a + c));
  // The socket answer by hand: tag 0 zero, tag 1 an empty map, tag 2 the bytes (a 16-bit
  // length), tag 3 an empty text; then the frame.
  std::string package = Unhex("0C 18 0C 2D 00 01");
  package += static_cast<char>(sealed.size() >> 8);
  package += static_cast<char>(sealed.size() & 0xFF);
  package += sealed + Unhex("36 00");
  // The 4 covers the length itself and CR LF. With 32 sealed bytes the package is 6 + 2 + 32 + 2 =
  // 42 bytes, so the frame starts with 00 2E, which is 46.
  size_t framed_length = package.size() + 4;
  std::string framed;
  framed += static_cast<char>(framed_length >> 8);
  framed += static_cast<char>(framed_length & 0xFF);
  return framed + package + "\r\n";
}

// Upper-case pairs with single spaces between them: the bytes 0C and FF give "0C FF".
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Skips whatever is not a hex digit, so spaces are optional, and a digit waiting for its partner
// is kept across them. A single digit left at the end is dropped.
std::string Unhex(std::string_view hex) {
  std::string out;
  int pending = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (v < 0) continue;
    if (pending < 0) {
      pending = v;
    } else {
      out += static_cast<char>(pending * 16 + v);
      pending = -1;
    }
  }
  return out;
}

}  // namespace velmark_test
