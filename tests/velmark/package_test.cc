/*
 * Checks the wire format from both ends: the tag codec against exact bytes, then whole upload
 * packages and answers built on it. Packages are opened by the separate decoder in velmark_test,
 * so a mistake shared by the client's encoder and decoder still shows. The package tests call
 * TestKeys() before they open a package, because that call installs the public key whose private
 * half opens the result.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_keys.h"
#include "velmark/request_package.h"
#include "velmark/tag_codec.h"

namespace {

using velmark::TagReader;
using velmark::TagWriter;
using velmark_test::Hex;
using velmark_test::Unhex;

// A field starts with one byte, tag in the high four bits and type in the low four: text at tag 2
// is type 6, so 26. Integers shrink to the smallest type that holds the value, and zero is a type
// of its own with nothing after it, so 0 at tag 4 is just 4C.
TEST(TagEncoding, GoldenBytes) {
  struct Case {
    const char* name;
    void (*write)(TagWriter&);
    const char* hex;
  } cases[] = {
      {"int 2 at tag 0", [](TagWriter& w) { w.WriteInt(2, 0); }, "00 02"},
      {"zero is type 12", [](TagWriter& w) { w.WriteInt(0, 4); }, "4C"},
      {"int8 range", [](TagWriter& w) { w.WriteInt(-128, 1); }, "10 80"},
      {"int16", [](TagWriter& w) { w.WriteInt(300, 1); }, "11 01 2C"},
      {"int32", [](TagWriter& w) { w.WriteInt(-40000, 2); }, "22 FF FF 63 C0"},
      {"int64", [](TagWriter& w) { w.WriteInt(1700000000000, 7); }, "73 00 00 01 8B CF E5 68 00"},
      {"empty text at tag 2", [](TagWriter& w) { w.WriteText("", 2); }, "26 00"},
      {"win at tag 10", [](TagWriter& w) { w.WriteText("win", 10); }, "A6 03 77 69 6E"},
      {"tag 15 takes a second byte", [](TagWriter& w) { w.WriteInt(1, 15); }, "F0 0F 01"},
      {"empty map at tag 6", [](TagWriter& w) { w.WriteTextMap({}, 6); }, "68 0C"},
      {"map entry",
       [](TagWriter& w) {
         // 08 opens a map at tag 0 and 00 01 is its count, itself an integer field. The key
         // follows at tag 0 (06 01 61) and the value at tag 1 (16 01 62).
         w.WriteTextMap({{"a", "b"}}, 0);
       },
       "08 00 01 06 01 61 16 01 62"},
      {"empty byte list at tag 6", [](TagWriter& w) { w.WriteBytes("", 6); }, "6D 00 0C"},
      {"struct",
       [](TagWriter& w) {
         w.BeginStruct(0);
         w.WriteInt(1, 0);
         w.EndStruct();
       },
       "0A 00 01 0B"},
  };
  for (const Case& c : cases) {
    TagWriter w;
    c.write(w);
    EXPECT_EQ(Hex(w.data()), c.hex) << c.name;
  }
  TagWriter long_text;
  long_text.WriteText(std::string(256, 'x'), 1);
  EXPECT_EQ(Hex(long_text.data().substr(0, 5)), "17 00 00 01 00");
}

TEST(TagEncoding, ReaderAcceptsNarrowerIntegersAndSkipsUnknownFields) {
  TagWriter w;
  w.WriteText("skip me", 0);
  w.WriteTextMap({{"k", "v"}}, 1);
  w.BeginStruct(2);
  w.WriteInt(5, 0);
  w.EndStruct();
  w.WriteInt(0, 3);
  w.WriteInt(-2, 4);
  // Fields are read in ascending tag order. The first read, at tag 3, has to step over a text, a
  // map and a structure, so a wrong skip length for one of them shows up here.
  TagReader r(w.data());
  // zero starts at 7 to prove that a stored zero overwrites it; missing starts at 42 to prove that
  // an absent optional field leaves it alone.
  int64_t zero = 7, small = 0, missing = 42;
  ASSERT_TRUE(r.ReadInt(zero, 3, true, 4)) << r.error();
  ASSERT_TRUE(r.ReadInt(small, 4, true, 8)) << r.error();
  ASSERT_TRUE(r.ReadInt(missing, 9, false));
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(small, -2);
  EXPECT_EQ(missing, 42);
  EXPECT_TRUE(r.absent());
}

TEST(TagEncoding, ReaderErrors) {
  struct Case {
    const char* hex;
    const char* error;
  } cases[] = {
      {"", "require field not exist, tag: 0"},
      {"13 00 02", "require field not exist, tag: 0"},  // only a larger tag
      {"0B", "require field not exist, tag: 0"},        // a structure end
      {"02 00 01", "buffer overflow when peekBuf, over 2."},
      {"06 05 61", "read 'Int32' type mismatch, tag: 0, get type: 6."},
      {"03 00 00 00 00 00 00 00 01", "read 'Int32' type mismatch, tag: 0, get type: 3."},
      {"0E 00 01", "skipField with invalid type, type value:14."},  // skipping tag 0 for tag 1
  };
  for (const Case& c : cases) {
    const std::string bytes = Unhex(c.hex);
    TagReader r(bytes);
    int64_t value = 0;
    int tag = std::string(c.hex).rfind("0E", 0) == 0 ? 1 : 0;
    EXPECT_FALSE(r.ReadInt(value, static_cast<uint8_t>(tag), true, 4)) << c.hex;
    EXPECT_EQ(r.error(), c.error) << c.hex;
  }
}

TEST(TagEncoding, HostileCountsFailInsteadOfAllocating) {
  // A map that claims two billion entries, and structures nested past any sensible depth.
  const std::string claim = Unhex("18 02 7F FF FF FF");
  // 18 is a map at tag 1 and 02 7F FF FF FF its count, 2147483647, with no entries behind it.
  // Reading tag 2 makes the reader skip the map.
  TagReader huge(claim);
  int64_t value = 0;
  EXPECT_FALSE(huge.ReadInt(value, 2, true));
  // 0A opens a structure at tag 0, here 100000 times with no end mark. A skip that recursed
  // without a limit could exhaust the stack.
  std::string deep(100000, '\x0A');
  TagReader nested(deep);
  EXPECT_FALSE(nested.ReadInt(value, 1, true));
}

TEST(Package, IndependentDecoderReadsWhatTheClientSends) {
  const auto& keys = velmark_test::TestKeys();
  velmark::TextMap params = {{"event_time", "1700000000123"},
                             {"q", "a=b&c"},
                             {"lines", "x\r\ny|z+1"},
                             {"cut", std::string("ab\0cd", 5)},
                             {"utf8", "中文"}};
  auto framed = velmark::PackageEvent("qx_clck", params, "APPKEY");
  ASSERT_TRUE(framed);
  auto up = velmark_test::DecodeUpload(*framed, keys.private_pem);
  EXPECT_EQ(up.event_code, "qx_clck");
  EXPECT_EQ(up.app_key, "APPKEY");
  EXPECT_EQ(up.log_version, "1.1.2.3");
  EXPECT_EQ(up.platform, "win");
  EXPECT_EQ(up.event_time, 1700000000123);
  // = and & become %3D and %26, | and + become %7C and %2B, and CR and LF turn into one space
  // each. The text with an embedded zero byte is cut there, while the UTF-8 bytes pass unchanged.
  EXPECT_EQ(up.params.at("q"), "a%3Db%26c");
  EXPECT_EQ(up.params.at("lines"), "x  y%7Cz%2B1");
  EXPECT_EQ(up.params.at("cut"), "ab");
  EXPECT_EQ(up.params.at("utf8"), "中文");
  EXPECT_EQ(up.transport_key, velmark::CurrentTransportKey().key);
  EXPECT_EQ(up.transport_key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(up.transport_key.size(), 16u);

  // The header's seven entries in their fixed order, "vel_key" a short text of 172 bytes.
  auto socket = velmark_test::ParseFields(framed->substr(2, framed->size() - 4));
  // DecodeUpload keys the header by name, which loses the sent order, so the frame is parsed again
  // here. Children alternate name and value: entry i has its name at 2 * i, and the value of
  // vel_key, entry 4, is at 9.
  const auto& header = velmark_test::FieldAt(socket, 0).children;
  ASSERT_EQ(header.size(), 14u);
  const char* order[] = {"sdk_platform", "encr_type",   "version",      "cmd",
                         "vel_key",      "wup_version", "TYPE_COMPRESS"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(header[2 * i].bytes, order[i]);
  EXPECT_EQ(header[9].type, 6);
  // A 1024-bit RSA block is 128 bytes, and Base64 turns that into 43 groups of four characters,
  // 172.
  EXPECT_EQ(header[9].bytes.size(), 172u);
  EXPECT_NE(framed->find(Unhex("16 AC")), std::string::npos);
}

TEST(Package, RequestPackageGoldenBytes) {
  velmark_test::TestKeys();
  auto framed = velmark::PackageEvent("e", {{"event_time", "5"}, {"k", "v"}}, "K");
  ASSERT_TRUE(framed);
  // The comparison is made after decryption and unpacking, so it does not depend on the transport
  // key or on how gzip packed the bytes.
  auto up = velmark_test::DecodeUpload(*framed, velmark_test::TestKeys().private_pem);
  const char* expected =
      "00 02 16 01 4B 26 00 36 07 31 2E 31 2E 32 2E 33 "  // version 2, key, "", log version
      "49 00 01 "                                         // a list of one event record:
      "0A 06 00 16 00 26 00 36 01 65 4C "                 //   tags 0-2 empty, code, zero
      "58 00 02 06 0A 65 76 65 6E 74 5F 74 69 6D 65 16 01 35 06 01 6B 16 01 76 "  // params
      "6D 00 0C 70 05 80 01 90 01 A6 00 0B "           //   bytes, time, 1, 1, "", end
      "56 00 68 0C 76 00 86 00 96 00 A6 03 77 69 6E";  // "", {}, "", "", "", "win"
  EXPECT_EQ(Hex(up.request_bytes), expected);
}

TEST(Package, Failures) {
  velmark_test::TestKeys();
  EXPECT_FALSE(velmark::PackageEvent("", {}, "K"));
  // Random values do not compress: this package cannot be described by a 16-bit frame.
  std::string noise;
  // A fixed seed gives the same noise on each run. Ninety about equally likely characters carry
  // some 6.5 bits each, so 100000 of them need about 81000 bytes, above the 65535 a 16-bit length
  // can state.
  uint32_t x = 12345;
  for (int i = 0; i < 100000; ++i) {
    x = x * 1103515245 + 12345;
    noise += static_cast<char>('!' + (x >> 16) % 90);
  }
  std::string error;
  EXPECT_FALSE(velmark::PackageEvent("big", {{"v", noise}}, "K", &error));
  EXPECT_EQ(error, "package too large for its frame");
}

TEST(Package, PaddingOfAWholeBlockAddsSixteenBytes) {
  auto sealed = velmark::AesEncrypt("0123456789abcdef", std::string(32, 'x'));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 48u);
  // false keeps the padding on, so the added block can be seen: 32 bytes is already a multiple of
  // 16, and PKCS #7 then adds sixteen bytes of value 16.
  auto raw = velmark::AesDecrypt("0123456789abcdef", *sealed, false);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->substr(32), std::string(16, '\x10'));
}

// The answer's body, byte for byte: a 4-byte length, then the packet (tag 1 the 16-bit version 3
// as a byte, tag 4 zero, two empty texts, tag 7 the payload), whose payload maps "detail" to the
// response structure (tag 0 the result code, an empty text, a zero, an empty text).
std::string GoldenAnswerBody(const char* result_field) {
  // The layers are built from the inside out because each length byte needs the finished layer
  // within it. With the field 0C the response is 8 bytes, the payload 14 + 1 + 8 = 23, the packet
  // 10 + 1 + 23 = 34 and the stated length 38, which counts its own four bytes.
  std::string response =
      velmark_test::Unhex(std::string("0A ") + result_field + " 16 00 2C 36 00 0B");
  std::string payload = velmark_test::Unhex("08 00 01 06 06 64 65 74 61 69 6C 1D 00 00") +
                        static_cast<char>(response.size()) + response;
  std::string packet = velmark_test::Unhex("10 03 4C 56 00 66 00 7D 00 00") +
                       static_cast<char>(payload.size()) + payload;
  return velmark_test::Unhex("00 00 00") + static_cast<char>(packet.size() + 4) + packet;
}

TEST(Answer, GoldenBytesBothWays) {
  const std::string key = "0123456789ABCDEF";
  struct Case {
    int32_t result;
    const char* field;  // the result code as encoded: zero, or the smallest integer type
  } cases[] = {{0, "0C"}, {-1, "00 FF"}, {7, "00 07"}, {300, "01 01 2C"}};
  for (const Case& c : cases) {
    const std::string golden = GoldenAnswerBody(c.field);
    auto encoded = velmark::EncodeAnswer(c.result, key);
    ASSERT_TRUE(encoded);
    // The encoder's answer is opened first and compared as plain bytes, since two gzip levels may
    // give different streams for one body.
    EXPECT_EQ(Hex(velmark_test::AnswerBody(*encoded, key)), Hex(golden)) << c.result;
    EXPECT_EQ(velmark::DecodeAnswer(velmark_test::SealAnswer(golden, key), {key, ""}), c.result)
        << c.result;
  }
}

TEST(Answer, DecodesResultCodesAndRefusesBrokenAnswers) {
  const std::string key = "0123456789ABCDEF";
  velmark::TransportKey transport{key, ""};
  for (int32_t result : {0, -1, 7}) {
    auto answer = velmark::EncodeAnswer(result, key);
    ASSERT_TRUE(answer);
    EXPECT_EQ(velmark::DecodeAnswer(*answer, transport), result);
  }
  auto good = *velmark::EncodeAnswer(0, key);
  // A frame whose length runs past the bytes received, garbage, a short answer, a wrong key.
  EXPECT_FALSE(velmark::DecodeAnswer(good.substr(0, good.size() / 2), transport));
  EXPECT_FALSE(velmark::DecodeAnswer("ab", transport));
  std::string garbage(1 << 20, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 2654435761u >> 13);
  EXPECT_FALSE(velmark::DecodeAnswer(garbage, transport));
  EXPECT_FALSE(velmark::DecodeAnswer(good, {"FEDCBA9876543210", ""}));

  // A payload without "detail".
  TagWriter packet;
  // The packet has the same tags as the golden answer, but the map inside tag 7 is empty.
  packet.WriteInt(3, 1);
  packet.WriteInt(0, 4);
  packet.WriteText("", 5);
  packet.WriteText("", 6);
  TagWriter payload;
  payload.WriteTextMap({}, 0);
  packet.WriteBytes(payload.data(), 7);
  std::string body = std::string(4, '\0') + packet.data();
  TagWriter socket;
  socket.WriteInt(0, 0);
  socket.WriteTextMap({}, 1);
  socket.WriteBytes(*velmark::AesEncrypt(key, *velmark::Gzip(body)), 2);
  EXPECT_FALSE(velmark::DecodeAnswer(*velmark::Frame(socket.data()), transport));
}

}  // namespace
