/*
 * Checks the trailer that closes an installer file and the block of text stored directly in front
 * of it. Reading runs from the end of the file backwards: the trailer gives length and MD5 text,
 * the length locates the block, the MD5 confirms it, and the text is the block up to its first
 * zero byte. ReadEmbeddedBlock takes either the whole file as a string or a size with a reader
 * callback. The last test passes the text on to ParseInstallJson, as far as the block could be
 * read.
 */
#include "global_config/install_trailer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config_test_support.h"
#include "global_config/install_json.h"
#include "global_config/md5.h"

namespace param {
namespace {

std::string ReadCorpus(const std::string& name) {
  std::ifstream in(testing::CorpusPath(name), std::ios::binary);
  // EXPECT is used because ASSERT cannot return from a function with a result. A file that cannot
  // be opened is recorded as a failure and yields an empty string.
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Md5Hex, UpperCaseDigits) {
  EXPECT_EQ(Md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Trailer, EncodeDecodeRoundTrip) {
  std::string block = "{\"channel_id\": 1}";
  std::string trailer = EncodeTrailer(block);
  ASSERT_EQ(trailer.size(), kTrailerSize);
  EXPECT_EQ(trailer.substr(0, 2), "\xF4\x0E");
  // The block is 17 bytes long, hence 0x11 in the lowest of four little-endian bytes. The explicit
  // count of 4 is needed because the literal contains zero bytes. Magic 2, length 4, MD5 text 32
  // and two closing zeros give 40 bytes.
  EXPECT_EQ(trailer.substr(2, 4), std::string("\x11\0\0\0", 4));
  EXPECT_EQ(trailer.substr(38), std::string("\0\0", 2));
  Trailer t = DecodeTrailer(trailer);
  EXPECT_EQ(t.magic, kTrailerMagic);
  EXPECT_EQ(t.length, block.size());
  EXPECT_EQ(t.md5_text, Md5Hex(block));
}

// Each corpus file is an installer ending of a known kind; the fuzz target starts from the same
// set.
struct CorpusCase {
  const char* file;
  BlockStatus status;
  const char* text_start;  // the beginning of the block's text when it is read
};

// Only the container is judged here, so blocks with bad UTF-8, deep nesting or a wrong type still
// read as kOk; rejecting them is left to the JSON reader. A length of zero is reported as
// kBadMagic and has no status of its own.
const CorpusCase kCorpus[] = {
    {"valid", BlockStatus::kOk, "{\"channel_id\": 2100,"},
    {"lower_case_md5", BlockStatus::kOk, "{\"channel_id\": 2100,"},
    {"zero_padded", BlockStatus::kOk, "{\"channel_id\": 2100,"},
    {"length_zero", BlockStatus::kBadMagic, ""},
    {"length_past_start", BlockStatus::kBlockUnreadable, ""},
    {"shorter_than_trailer", BlockStatus::kNoTrailer, ""},
    {"md5_mismatch", BlockStatus::kMd5Mismatch, ""},
    {"md5_without_zero", BlockStatus::kMd5Mismatch, ""},
    {"not_utf8", BlockStatus::kOk, "{\"app_id\": "},
    {"deep_nesting", BlockStatus::kOk, "[[[["},
    {"wrong_type", BlockStatus::kOk, "{\"install_mode\": \"2\""},
    {"huge_float", BlockStatus::kOk, "{\"channel_id\": 1e300"},
};

TEST(Trailer, CorpusFilesReadAsExpected) {
  for (const CorpusCase& c : kCorpus) {
    SCOPED_TRACE(c.file);
    std::string file = ReadCorpus(c.file);
    EmbeddedBlock block = ReadEmbeddedBlock(file);
    EXPECT_EQ(block.status, c.status);
    EXPECT_EQ(block.text.substr(0, std::string(c.text_start).size()), c.text_start);
    if (c.status == BlockStatus::kOk) {
      // The block ends exactly where the trailer begins, with no gap between them.
      EXPECT_EQ(block.offset + block.bytes.size() + kTrailerSize, file.size());
      EXPECT_EQ(block.text.find('\0'), std::string::npos);
    } else {
      EXPECT_TRUE(block.text.empty());
    }
  }
}

TEST(Trailer, TextEndsAtFirstZeroButMd5CoversAllBytes) {
  EmbeddedBlock block = ReadEmbeddedBlock(ReadCorpus("zero_padded"));
  ASSERT_EQ(block.status, BlockStatus::kOk);
  EXPECT_EQ(block.text.back(), '}');
  // The block is 22 bytes longer than its text: 4 bytes and the 18 characters of the phrase.
  EXPECT_EQ(block.bytes.size(), block.text.size() + 4 + std::string("garbage after zero").size());
}

TEST(Trailer, ExactlyTrailerSizedFileAndFailedReads) {
  // A block as long as everything in front of the trailer starts at offset 0.
  std::string block = "{}";
  EmbeddedBlock whole = ReadEmbeddedBlock(block + EncodeTrailer(block));
  EXPECT_EQ(whole.status, BlockStatus::kOk);
  EXPECT_EQ(whole.offset, 0u);
  // A trailer alone claiming 1 byte reaches in front of the file.
  EXPECT_EQ(ReadEmbeddedBlock(EncodeTrailer("x")).status, BlockStatus::kBlockUnreadable);
  // The reader is null here, so an unknown size has to end the read before the callback is used.
  EXPECT_EQ(ReadEmbeddedBlock(std::nullopt, nullptr).status, BlockStatus::kNoSize);

  // A reader that fails, or stops short, counts as a failed read.
  std::string file = "abc{}" + EncodeTrailer("{}");
  int calls = 0;
  // The first call serves the trailer and the second, for the block, fails. That separates
  // kBlockUnreadable from kNoTrailer, which is the result when the first read already falls short.
  auto failing_second = [&](uint64_t offset, void* buffer, size_t size) -> std::optional<size_t> {
    if (++calls > 1) return std::nullopt;
    std::copy_n(file.data() + offset, size, static_cast<char*>(buffer));
    return size;
  };
  EXPECT_EQ(ReadEmbeddedBlock(file.size(), failing_second).status, BlockStatus::kBlockUnreadable);
  auto always_short = [](uint64_t, void*, size_t) -> std::optional<size_t> { return 0; };
  EXPECT_EQ(ReadEmbeddedBlock(file.size(), always_short).status, BlockStatus::kNoTrailer);
}

TEST(Trailer, CorpusBlocksNeverCrashTheJsonReader) {
  // Walking the folder instead of kCorpus covers files that are not listed in the table as well.
  for (const auto& entry : std::filesystem::directory_iterator(testing::CorpusPath(""))) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EmbeddedBlock block = ReadEmbeddedBlock(file);
    InstallJson json;
    std::string error;
    bool ok = ParseInstallJson(block.text, json, error);
    EXPECT_EQ(ok, error.empty()) << entry.path();
  }
}

}  // namespace
}  // namespace param
