#include "collector.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "private_files.h"
#include "service_state.h"
#include "velmark/request_package.h"
#include "velmark/tag_codec.h"

namespace services {
namespace {

// Enough for uploads held by a delay knob while others go on.
constexpr int kWorkers = 16;
constexpr int kBacklog = 128;
// Covers a whole frame, not each read, so a client that sends single bytes cannot hold a worker
// longer.
constexpr auto kReadLimit = std::chrono::seconds(5);

// A file that cannot be opened yields an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> OpenEnvelope(const std::string& private_pem, const std::string& b64) {
  std::string sealed(b64.size(), '\0');
  int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(sealed.data()),
                             reinterpret_cast<const unsigned char*>(b64.data()),
                             static_cast<int>(b64.size()));
  if (size < 0) return std::nullopt;
  // EVP_DecodeBlock counts three bytes for every four characters, padding included, so each
  // closing '=' has to come off. A 128-byte envelope is 172 characters with one '='; that decodes
  // to 129 bytes and is cut to 128.
  size_t pad = 0;
  while (pad < 2 && pad < b64.size() && b64[b64.size() - 1 - pad] == '=') ++pad;
  sealed.resize(static_cast<size_t>(size) - pad);
  BIO* bio = BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return std::nullopt;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  // Room for the output of an RSA key of up to 4096 bits. out_size goes in as the capacity and
  // comes back as the real length.
  std::string out(512, '\0');
  size_t out_size = out.size();
  bool ok =
      ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &out_size,
                       reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  // The content must be exactly 16 bytes, the size of an AES-128 key.
  if (!ok || out_size != 16) return std::nullopt;
  out.resize(out_size);
  return out;
}

// Reads one frame: its 16-bit length counts itself and the closing CR LF.
std::optional<std::string> ReadFrame(const testing_support::LoopbackSocket& connection) {
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + kReadLimit;
  size_t want = 2;
  char chunk[8192];
  while (data.size() < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!connection.WaitReadable(static_cast<int>(left.count()))) return std::nullopt;
    long got = connection.Receive(chunk, std::min(sizeof chunk, want - data.size()));
    if (got <= 0) return std::nullopt;
    data.append(chunk, static_cast<size_t>(got));
    if (want == 2 && data.size() >= 2) {
      want = (static_cast<uint8_t>(data[0]) << 8) | static_cast<uint8_t>(data[1]);
      if (want < 4) return std::nullopt;
    }
  }
  if (data.substr(data.size() - 2) != "\r\n") return std::nullopt;
  return data.substr(2, data.size() - 4);
}

}  // namespace

bool EnsureCollectorKeys(const std::string& state_dir, CollectorKeys* keys, std::string* error) {
  keys->private_key_file = state_dir + "/collector.key.pem";
  keys->public_key_file = state_dir + "/collector.pub.pem";
  if (std::filesystem::exists(keys->private_key_file) &&
      std::filesystem::exists(keys->public_key_file))
    return true;
  EVP_PKEY* key = EVP_RSA_gen(1024);
  if (!key) {
    *error = "cannot make the collector's key";
    return false;
  }
  bool ok = false;
  if (FILE* out = OpenPrivateFile(keys->private_key_file)) {
    ok = PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = std::fclose(out) == 0 && ok;
  }
  // The public key in one Base64 line between its marker lines, the form clients carry.
  BIO* bio = BIO_new(BIO_s_mem());
  ok = ok && i2d_PUBKEY_bio(bio, key) == 1;
  char* der = nullptr;
  long der_size = BIO_get_mem_data(bio, &der);
  std::string b64(4 * ((static_cast<size_t>(der_size) + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                               reinterpret_cast<unsigned char*>(der), static_cast<int>(der_size));
  b64.resize(static_cast<size_t>(length));
  BIO_free(bio);
  EVP_PKEY_free(key);
  std::ofstream(keys->public_key_file) << "-----BEGIN PUBLIC KEY-----\n"
                                       << b64 << "\n-----END PUBLIC KEY-----";
  if (!ok) *error = "cannot write the collector's key";
  return ok;
}

// Peels the layers in turn: the outer map with its envelope, the AES layer, gzip, then the tagged
// event list. One event that cannot be read fails the whole package.
std::optional<CollectedPackage> OpenPackage(std::string_view package,
                                            const std::string& private_key_pem,
                                            std::string* error) {
  velmark::TagReader socket(package);
  velmark::TextMap header;
  std::string encrypted;
  if (!socket.ReadTextMap(header, 0, true) || !socket.ReadBytes(encrypted, 1, true)) {
    *error = socket.error();
    return std::nullopt;
  }
  CollectedPackage result;
  // A client seals one transport key per process: an envelope opened once is remembered.
  static std::mutex cache_lock;
  // Keyed by the envelope text alone, so all calls in a process are expected to use the same
  // private key.
  static std::map<std::string, std::string> opened;
  std::optional<std::string> key;
  {
    // Held only for the lookup, so the slow RSA work runs unlocked. Two threads may open the same
    // envelope at once; they store the same key.
    std::lock_guard<std::mutex> guard(cache_lock);
    if (auto it = opened.find(header["vel_key"]); it != opened.end()) key = it->second;
  }
  if (!key) {
    key = OpenEnvelope(private_key_pem, header["vel_key"]);
    std::lock_guard<std::mutex> guard(cache_lock);
    // At 4096 entries the cache stops growing; later envelopes still open, but are decrypted each
    // time.
    if (key && opened.size() < 4096) opened[header["vel_key"]] = *key;
  }
  if (!key) {
    *error = "vel_key does not open";
    return std::nullopt;
  }
  result.transport_key = *key;
  auto plain = velmark::AesDecrypt(*key, encrypted, true);
  auto inflated = plain ? velmark::Gunzip(*plain) : std::nullopt;
  if (!inflated) {
    *error = "body does not decrypt or inflate";
    return std::nullopt;
  }
  velmark::TagReader request(*inflated);
  int64_t version = 0, count = 0;
  std::string app_key;
  if (!request.ReadInt(version, 0, true, 4) || !request.ReadText(app_key, 1, true) ||
      !request.BeginList(count, 4, true)) {
    *error = request.error();
    return std::nullopt;
  }
  for (int64_t i = 0; i < count; ++i) {
    CollectedEvent event;
    event.app_key = app_key;
    velmark::TextMap params;
    if (!request.BeginStruct(0, true) || !request.ReadText(event.event_code, 3, true) ||
        !request.ReadTextMap(params, 5, true) || !request.ReadInt(event.event_time, 7, true) ||
        !request.EndStruct()) {
      *error = request.error();
      return std::nullopt;
    }
    // Set to an object first so that an event without parameters is written as {} and not as null.
    event.params = nlohmann::ordered_json::object();
    for (const auto& [k, v] : params) event.params[k] = v;
    result.events.push_back(std::move(event));
  }
  return result;
}

Collector::Collector(ServiceState& state, CollectorKeys keys)
    : state_(state), keys_(std::move(keys)) {
  private_key_pem_ = ReadFile(keys_.private_key_file);
}

Collector::~Collector() { Stop(); }

int Collector::Start(int port) {
  listener_ = testing_support::LoopbackSocket::Listen(kBacklog, static_cast<uint16_t>(port));
  if (!listener_.open()) return 0;
  for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { Work(); });
  return listener_.port();
}

void Collector::Stop() {
  stop_ = true;
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
  workers_.clear();
  listener_.Close();
}

void Collector::Work() {
  while (!stop_) {
    if (!listener_.WaitReadable(200)) continue;
    testing_support::LoopbackSocket connection = listener_.Accept();
    if (connection.open()) Handle(connection);
  }
}

void Collector::Handle(const testing_support::LoopbackSocket& connection) {
  nlohmann::json config, knobs = nlohmann::json::object();
  std::string error;
  if (state_.LoadConfig(&config, &error) && config.contains("collector") &&
      config["collector"].is_object())
    knobs = config["collector"];
  std::string answer = knobs.value("answer", "result");
  if (answer == "close") return;
  auto frame = ReadFrame(connection);
  if (!frame) return;
  auto package = OpenPackage(*frame, private_key_pem_, &error);
  if (package) Append(*package);
  int delay_ms = knobs.value("delay_ms", 0);
  if (delay_ms > 0 && !state_.SleepFor(delay_ms / 1000.0)) return;
  std::string bytes;
  if (answer == "garbage") {
    bytes.resize(knobs.value("garbage_bytes", 1 << 20));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
  } else if (answer == "result" && package) {
    bytes = velmark::EncodeAnswer(knobs.value("result", 0), package->transport_key).value_or("");
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    long n = connection.Send(bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

void Collector::Append(const CollectedPackage& package) {
  // Held for the whole package so that lines from two workers do not mix.
  std::lock_guard<std::mutex> guard(events_lock_);
  std::ofstream out(state_.state_dir() + "/events.jsonl", std::ios::app);
  for (const CollectedEvent& event : package.events) {
    nlohmann::ordered_json line = {{"app_key", event.app_key},
                                   {"event_code", event.event_code},
                                   {"event_time", event.event_time},
                                   {"params", event.params}};
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
}

}  // namespace services
