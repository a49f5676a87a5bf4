// The compact tagged byte encoding of the analytics packages: each field is a head (tag and type)
// and a payload; integers are big-endian and written in the narrowest type that holds them.
// The reader never throws: every failure leaves its text in error() and returns false.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace velmark {

enum TagType : uint8_t {
  kTypeInt8 = 0,
  kTypeInt16 = 1,
  kTypeInt32 = 2,
  kTypeInt64 = 3,
  kTypeFloat = 4,
  kTypeDouble = 5,
  kTypeString1 = 6,
  kTypeString4 = 7,
  kTypeMap = 8,
  kTypeList = 9,
  kTypeStructBegin = 10,
  kTypeStructEnd = 11,
  kTypeZero = 12,
  kTypeSimpleList = 13,
};

using TextMap = std::map<std::string, std::string>;

class TagWriter {
 public:
  void WriteHead(uint8_t tag, uint8_t type);
  void WriteInt(int64_t value, uint8_t tag);
  void WriteText(std::string_view text, uint8_t tag);
  void WriteTextMap(const TextMap& map, uint8_t tag);
  void WriteBytes(std::string_view bytes, uint8_t tag);
  void BeginStruct(uint8_t tag) { WriteHead(tag, kTypeStructBegin); }
  void EndStruct() { WriteHead(0, kTypeStructEnd); }
  void Append(std::string_view raw) { out_.append(raw); }

  const std::string& data() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

class TagReader {
 public:
  explicit TagReader(std::string_view data) : data_(data) {}

  // Integer fields accept any integer type no wider than `width_bytes` (and the zero type).
  bool ReadInt(int64_t& out, uint8_t tag, bool required, int width_bytes = 8);
  bool ReadText(std::string& out, uint8_t tag, bool required);
  bool ReadTextMap(TextMap& out, uint8_t tag, bool required);
  // A map from text to byte list.
  bool ReadBytesMap(TextMap& out, uint8_t tag, bool required);
  bool ReadBytes(std::string& out, uint8_t tag, bool required);
  // Positions the reader after a structure-begin head of `tag`; EndStruct skips to its end.
  bool BeginStruct(uint8_t tag, bool required);
  bool EndStruct();
  // The count of a list at `tag`; the elements follow with tag 0.
  bool BeginList(int64_t& count, uint8_t tag, bool required);

  // Set when an optional field was absent in the last read.
  bool absent() const { return absent_; }
  const std::string& error() const { return error_; }
  size_t position() const { return pos_; }

 private:
  struct Head {
    uint8_t tag = 0;
    uint8_t type = 0;
    size_t size = 0;
  };
  bool PeekHead(Head& head);
  bool Need(size_t bytes);
  bool SkipField(uint8_t type);
  bool SkipToStructEnd();
  // Moves to the field of `tag`: true with `found` false when it is absent (and allowed to be).
  bool Seek(uint8_t tag, bool required, bool& found);
  bool ReadIntPayload(uint8_t type, int64_t& out);
  bool ReadLength(size_t& out);
  bool ReadTextField(std::string& out);
  bool ReadBytesField(std::string& out, uint8_t tag);
  bool Mismatch(const char* name, uint8_t tag, uint8_t type);
  bool Fail(std::string text);

  std::string_view data_;
  size_t pos_ = 0;
  bool absent_ = false;
  int depth_ = 0;
  std::string error_;
};

}  // namespace velmark
