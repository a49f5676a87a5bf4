/*
 * Checks text encryption with XXTEA and the Base64 form in which the result is kept. Encryption
 * turns a text into Base64 under a key cut or padded to 16 bytes; decryption reverses this and
 * gives no value for input it cannot use. A fixed known result guards compatibility, and the round
 * trips cover lengths and contents that are easy to get wrong.
 */
#include "state/xxtea.h"

#include <gtest/gtest.h>

namespace state {
namespace {

TEST(Xxtea, MatchesTheCommonByteArrayForm) {
  // The published example of the common XXTEA libraries.
  EXPECT_EQ(EncryptText("Hello World! 你好，中国！", "1234567890"),
            "QncB1C0rHQoZ1eRiPM4dsZtRi9pNrp7sqvX76cFXvrrIHXL6");
  EXPECT_EQ(DecryptText("QncB1C0rHQoZ1eRiPM4dsZtRi9pNrp7sqvX76cFXvrrIHXL6", "1234567890"),
            "Hello World! 你好，中国！");
}

TEST(Xxtea, RoundTripsAndRefusesDamage) {
  const std::string device_a = "0123456789abcdef0123456789abcdef";
  const std::string device_b = "fedcba9876543210fedcba9876543210";
  for (std::string plain : {std::string("x"), std::string("exactly8"), std::string(1000, 'z'),
                            std::string("with\0zero", 9)}) {
    std::string stored = EncryptText(plain, device_a);
    EXPECT_EQ(DecryptText(stored, device_a), plain);
    // A wrong key may give no value or some other text; either is accepted as long as it is not
    // the original.
    EXPECT_NE(DecryptText(stored, device_b).value_or(""), plain);
  }
  EXPECT_EQ(EncryptText("", device_a), "");
  EXPECT_EQ(DecryptText("", device_a), "");
  EXPECT_FALSE(DecryptText("not base64!", device_a));
  // QUJD is Base64 for "ABC", while XXTEA works on 32-bit words.
  EXPECT_FALSE(DecryptText("QUJD", device_a));  // 3 bytes: not whole words
}

TEST(Xxtea, KeyIsFirstSixteenBytesUpToAZero) {
  EXPECT_EQ(XxteaKey("0123456789abcdefXYZ"), "0123456789abcdef");
  // The key ends at the zero byte: "ab" is kept, "cd" is dropped and zeros fill it to 16.
  EXPECT_EQ(XxteaKey(std::string("ab\0cd", 5)), std::string("ab") + std::string(14, '\0'));
  EXPECT_EQ(XxteaKey(""), std::string(16, '\0'));
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    const char* plain;
    const char* text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe", "//4="}};
  // The last pair reaches the end of the alphabet: FF FE splits into 63, 63 and 56, written as //4
  // plus padding.
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.plain);
  }
}

}  // namespace
}  // namespace state
