// A throw-away RSA key pair for the tests, made once per test program, and the independent
// reading of an upload: the test's own tag parser with OpenSSL and zlib calls, so that a fault
// shared by the client's encoder and decoder cannot hide.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmark_test {

struct KeyPair {
  std::string public_pem;
  std::string private_pem;
};
// Made on first use; also installed as the client's service settings (public key).
const KeyPair& TestKeys();

// One field of the tagged encoding as the test reads it.
struct Field {
  int tag = 0;
  int type = 0;
  int64_t number = 0;
  std::string bytes;            // texts and byte lists
  std::vector<Field> children;  // structures; maps as key, value pairs; lists as elements
};

// Reads a whole sequence of fields (stops at a structure end). Throws std::runtime_error.
std::vector<Field> ParseFields(std::string_view data);
const Field& FieldAt(const std::vector<Field>& fields, int tag);

struct DecodedUpload {
  std::map<std::string, std::string> header;
  std::string transport_key;
  std::string app_key;
  std::string log_version;
  std::string platform;
  std::string event_code;
  int64_t event_time = 0;
  std::map<std::string, std::string> params;
  std::string request_bytes;  // the request package after decryption and inflation
};
// Unframes, opens the envelope with `private_pem`, decrypts, inflates and reads. Throws.
DecodedUpload DecodeUpload(std::string_view framed, const std::string& private_pem);

// The service's answer, read and written without the client's code: the decrypted and inflated
// body of a framed answer, and a framed answer around a given body. Both throw.
std::string AnswerBody(std::string_view framed, const std::string& transport_key);
std::string SealAnswer(const std::string& body, const std::string& transport_key);

std::string Hex(std::string_view bytes);
std::string Unhex(std::string_view hex);

}  // namespace velmark_test
