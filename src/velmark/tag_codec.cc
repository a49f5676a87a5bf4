/*
 * Writes and reads a binary format in which a head byte or two gives each field's tag and type,
 * and the payload follows. The writer appends to one buffer and picks the narrowest form for each
 * value. The reader moves a single position forward through its input: a typed read seeks its tag,
 * skips lower ones by their type alone, checks the type found and then takes the payload. Fields
 * must therefore be read in ascending tag order within a struct. Failures return false and leave
 * the first error text behind.
 */
#include "velmark/tag_codec.h"

#include <cstdio>
#include <limits>

namespace velmark {
namespace {

// Nested structures in a package are a handful deep; a limit keeps hostile input off the stack.
constexpr int kMaxDepth = 64;

std::string Format(const char* format, unsigned a, unsigned b = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Keeps the low `bytes` bytes of the value, highest first. Negative numbers arrive as two's
// complement, so -2 in two bytes becomes FF FE.
void PutBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// The high four bits hold tags 0 to 14. The value 15 there means that the real tag follows in a
// byte of its own, so tag 15 itself also takes two bytes.
void TagWriter::WriteHead(uint8_t tag, uint8_t type) {
  if (tag < 15) {
    out_.push_back(static_cast<char>((tag << 4) | type));
  } else {
    out_.push_back(static_cast<char>(0xF0 | type));
    out_.push_back(static_cast<char>(tag));
  }
}

// The width follows the value, not the caller's type: 200 is too big for a signed byte and goes
// out as 00 C8 under the 16-bit type, while zero is a head with no payload. ReadInt accepts each
// narrower form in return.
void TagWriter::WriteInt(int64_t value, uint8_t tag) {
  if (value == 0) {
    WriteHead(tag, kTypeZero);
  } else if (value >= -128 && value <= 127) {
    WriteHead(tag, kTypeInt8);
    PutBigEndian(out_, static_cast<uint64_t>(value), 1);
  } else if (value >= -32768 && value <= 32767) {
    WriteHead(tag, kTypeInt16);
    PutBigEndian(out_, static_cast<uint64_t>(value), 2);
  } else if (value >= std::numeric_limits<int32_t>::min() &&
             value <= std::numeric_limits<int32_t>::max()) {
    WriteHead(tag, kTypeInt32);
    PutBigEndian(out_, static_cast<uint64_t>(value), 4);
  } else {
    WriteHead(tag, kTypeInt64);
    PutBigEndian(out_, static_cast<uint64_t>(value), 8);
  }
}

void TagWriter::WriteText(std::string_view text, uint8_t tag) {
  if (text.size() < 256) {
    WriteHead(tag, kTypeString1);
    out_.push_back(static_cast<char>(text.size()));
  } else {
    // From 256 bytes on, the length no longer fits one byte and takes four.
    WriteHead(tag, kTypeString4);
    PutBigEndian(out_, text.size(), 4);
  }
  out_.append(text);
}

// Keys carry tag 0 and values tag 1, starting afresh with each pair. The count before them is an
// ordinary integer field, so an empty map is just two heads.
void TagWriter::WriteTextMap(const TextMap& map, uint8_t tag) {
  WriteHead(tag, kTypeMap);
  WriteInt(static_cast<int64_t>(map.size()), 0);
  for (const auto& [key, value] : map) {
    WriteText(key, 0);
    WriteText(value, 1);
  }
}

void TagWriter::WriteBytes(std::string_view bytes, uint8_t tag) {
  WriteHead(tag, kTypeSimpleList);
  // One head gives the element type for the whole run; the bytes after the length have no heads of
  // their own.
  WriteHead(0, kTypeInt8);
  WriteInt(static_cast<int64_t>(bytes.size()), 0);
  out_.append(bytes);
}

// Keeps the first text, which is nearest the cause, when callers further up fail as well.
// Returning false lets a caller report and leave in one statement.
bool TagReader::Fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
  return false;
}

bool TagReader::Need(size_t bytes) {
  // Subtracting from the size cannot wrap, as pos_ never passes the end; adding a huge length to
  // pos_ could.
  if (bytes <= data_.size() - pos_) return true;
  return Fail(Format("buffer overflow when peekBuf, over %u.",
                     static_cast<unsigned>(pos_ + bytes - data_.size())));
}

// Leaves pos_ where it is, so that a field can be examined and still be there for a later read;
// callers add head.size to step over it.
bool TagReader::PeekHead(Head& head) {
  if (!Need(1)) return false;
  auto first = static_cast<uint8_t>(data_[pos_]);
  head.type = first & 0x0F;
  head.tag = first >> 4;
  head.size = 1;
  if (head.tag == 15) {
    if (!Need(2)) return false;
    head.tag = static_cast<uint8_t>(data_[pos_ + 1]);
    head.size = 2;
  }
  return true;
}

bool TagReader::ReadIntPayload(uint8_t type, int64_t& out) {
  int bytes = 0;
  switch (type) {
    case kTypeZero:
      out = 0;
      return true;
    case kTypeInt8:
      bytes = 1;
      break;
    case kTypeInt16:
      bytes = 2;
      break;
    case kTypeInt32:
      bytes = 4;
      break;
    case kTypeInt64:
      bytes = 8;
      break;
    default:
      return false;
  }
  if (!Need(bytes)) return false;
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<uint8_t>(data_[pos_ + i]);
  pos_ += bytes;
  // Sign-extend from the field's width.
  int shift = 64 - 8 * bytes;
  // Moves the field's top bit up to bit 63 and shifts back arithmetically: the single byte FF is
  // shifted by 56 and comes out as -1. Eight bytes need no shift.
  out = shift ? static_cast<int64_t>(value << shift) >> shift : static_cast<int64_t>(value);
  return true;
}

// A count or length: an integer field with tag 0, never negative.
bool TagReader::ReadLength(size_t& out) {
  int64_t value = 0;
  if (!ReadInt(value, 0, true)) return false;
  if (value < 0)
    return Fail(Format("invalid size, tag: %d, size: %d", 0, static_cast<unsigned>(value)));
  out = static_cast<size_t>(value);
  return true;
}

// Expects the struct's opening head to be consumed already. Fields still unread, nested structs
// included, are passed over up to the matching end, which is consumed too.
bool TagReader::SkipToStructEnd() {
  if (++depth_ > kMaxDepth) return Fail("struct nesting too deep");
  while (true) {
    Head head;
    if (!PeekHead(head)) return false;
    pos_ += head.size;
    if (head.type == kTypeStructEnd) break;
    if (!SkipField(head.type)) return false;
  }
  --depth_;
  return true;
}

// The field's head must be consumed already; only the payload is passed over here. Containers
// recurse into their elements.
bool TagReader::SkipField(uint8_t type) {
  switch (type) {
    case kTypeInt8:
      return Need(1) && (pos_ += 1, true);
    case kTypeInt16:
      return Need(2) && (pos_ += 2, true);
    case kTypeInt32:
    case kTypeFloat:
      return Need(4) && (pos_ += 4, true);
    case kTypeInt64:
    case kTypeDouble:
      return Need(8) && (pos_ += 8, true);
    case kTypeString1: {
      if (!Need(1)) return false;
      size_t length = static_cast<uint8_t>(data_[pos_]);
      return Need(1 + length) && (pos_ += 1 + length, true);
    }
    case kTypeString4: {
      if (!Need(4)) return false;
      int64_t length = 0;
      ReadIntPayload(kTypeInt32, length);
      if (length < 0) return Fail("invalid string length");
      return Need(static_cast<size_t>(length)) && (pos_ += static_cast<size_t>(length), true);
    }
    case kTypeMap:
    case kTypeList: {
      size_t count = 0;
      if (!ReadLength(count)) return false;
      size_t fields = type == kTypeMap ? count * 2 : count;
      if (count > data_.size()) return Need(count);  // cannot hold that many fields
      for (size_t i = 0; i < fields; ++i) {
        Head head;
        if (!PeekHead(head)) return false;
        pos_ += head.size;
        // Lists and maps count towards the same limit as structs, so nesting made of lists alone
        // is bounded too.
        if (++depth_ > kMaxDepth) return Fail("struct nesting too deep");
        bool skipped = SkipField(head.type);
        --depth_;
        if (!skipped) return false;
      }
      return true;
    }
    case kTypeStructBegin:
      return SkipToStructEnd();
    case kTypeStructEnd:
    case kTypeZero:
      return true;
    case kTypeSimpleList: {
      Head head;
      if (!PeekHead(head)) return false;
      pos_ += head.size;
      size_t length = 0;
      if (!ReadLength(length)) return false;
      return Need(length) && (pos_ += length, true);
    }
    default:
      return Fail(Format("skipField with invalid type, type value:%d.", type));
  }
}

// On success pos_ stays on the wanted field's head. With tags 0, 1 and 3 present, seeking 2 skips
// the first two and stops at 3, which a later read can still find. A missing optional field
// returns true with `found` false and absent_ set.
bool TagReader::Seek(uint8_t tag, bool required, bool& found) {
  found = false;
  absent_ = false;
  while (pos_ < data_.size()) {
    Head head;
    if (!PeekHead(head)) return false;
    // The struct end is tested before the tags, since its head carries a tag as well and must not
    // be taken for the wanted field.
    if (head.type == kTypeStructEnd || head.tag > tag) break;
    if (head.tag == tag) {
      found = true;
      return true;
    }
    pos_ += head.size;
    if (!SkipField(head.type)) return false;
  }
  if (required) return Fail(Format("require field not exist, tag: %d", tag));
  absent_ = true;
  return true;
}

bool TagReader::Mismatch(const char* name, uint8_t tag, uint8_t type) {
  char text[128];
  std::snprintf(text, sizeof text, "read '%s' type mismatch, tag: %d, get type: %d.", name, tag,
                type);
  return Fail(text);
}

bool TagReader::ReadInt(int64_t& out, uint8_t tag, bool required, int width_bytes) {
  bool found = false;
  if (!Seek(tag, required, found)) return false;
  if (!found) return true;
  Head head;
  PeekHead(head);
  // Gives 1, 2, 4 or 8 bytes for the integer types and 0 for zero. Other types get 99, which
  // exceeds every width that has a name below and so ends as a mismatch. A narrower field than
  // asked for is accepted.
  int width = head.type == kTypeZero ? 0 : head.type <= kTypeInt64 ? 1 << head.type : 99;
  static const char* kNames[] = {"", "Char", "Short", "", "Int32", "", "", "", "Int64"};
  if (width > width_bytes) return Mismatch(kNames[width_bytes], tag, head.type);
  pos_ += head.size;
  return ReadIntPayload(head.type, out);
}

// Reads the string at the current position whatever its tag; finding the right field is left to
// the caller.
bool TagReader::ReadTextField(std::string& out) {
  Head head;
  if (!PeekHead(head)) return false;
  size_t length = 0;
  if (head.type == kTypeString1) {
    pos_ += head.size;
    if (!Need(1)) return false;
    length = static_cast<uint8_t>(data_[pos_++]);
  } else if (head.type == kTypeString4) {
    pos_ += head.size;
    int64_t value = 0;
    if (!ReadIntPayload(kTypeInt32, value)) return false;
    if (value < 0) return Fail("invalid string length");
    length = static_cast<size_t>(value);
  } else {
    return Mismatch("string", head.tag, head.type);
  }
  if (!Need(length)) return false;
  out.assign(data_.substr(pos_, length));
  pos_ += length;
  return true;
}

bool TagReader::ReadText(std::string& out, uint8_t tag, bool required) {
  bool found = false;
  if (!Seek(tag, required, found)) return false;
  return !found || ReadTextField(out);
}

bool TagReader::ReadBytesField(std::string& out, uint8_t tag) {
  Head head;
  if (!PeekHead(head)) return false;
  if (head.type != kTypeSimpleList) return Mismatch("SimpleList", tag, head.type);
  pos_ += head.size;
  Head element;
  if (!PeekHead(element)) return false;
  if (element.type != kTypeInt8) return Mismatch("SimpleList", tag, element.type);
  pos_ += element.size;
  size_t length = 0;
  if (!ReadLength(length) || !Need(length)) return false;
  out.assign(data_.substr(pos_, length));
  pos_ += length;
  return true;
}

bool TagReader::ReadBytes(std::string& out, uint8_t tag, bool required) {
  bool found = false;
  if (!Seek(tag, required, found)) return false;
  return !found || ReadBytesField(out, tag);
}

// An absent optional map leaves `out` as it was. Otherwise it is emptied first, a repeated key
// keeps its last value, and a failure midway leaves the pairs read so far.
bool TagReader::ReadTextMap(TextMap& out, uint8_t tag, bool required) {
  bool found = false;
  if (!Seek(tag, required, found)) return false;
  if (!found) return true;
  Head head;
  PeekHead(head);
  if (head.type != kTypeMap) return Mismatch("map", tag, head.type);
  pos_ += head.size;
  size_t count = 0;
  if (!ReadLength(count)) return false;
  out.clear();
  // Nothing is reserved from the count, so an overstated one just fails at the first missing key.
  for (size_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!ReadText(key, 0, true) || !ReadText(value, 1, true)) return false;
    out[std::move(key)] = std::move(value);
  }
  return true;
}

bool TagReader::ReadBytesMap(TextMap& out, uint8_t tag, bool required) {
  bool found = false;
  if (!Seek(tag, required, found)) return false;
  if (!found) return true;
  Head head;
  PeekHead(head);
  if (head.type != kTypeMap) return Mismatch("map", tag, head.type);
  pos_ += head.size;
  size_t count = 0;
  if (!ReadLength(count)) return false;
  out.clear();
  for (size_t i = 0; i < count; ++i) {
    std::string key, value;
    // Differs from ReadTextMap in the value alone, which is a byte run that may hold any bytes,
    // zeros included.
    if (!ReadText(key, 0, true) || !ReadBytes(value, 1, true)) return false;
    out[std::move(key)] = std::move(value);
  }
  return true;
}

// True does not prove that a struct was entered: an absent optional one also returns true, with
// absent_ set until the next seek. Calling EndStruct then would run to the end of the enclosing
// struct instead.
bool TagReader::BeginStruct(uint8_t tag, bool required) {
  bool found = false;
  if (!Seek(tag, required, found)) return false;
  if (!found) return true;
  Head head;
  PeekHead(head);
  if (head.type != kTypeStructBegin) return Mismatch("Struct", tag, head.type);
  pos_ += head.size;
  return true;
}

bool TagReader::EndStruct() { return SkipToStructEnd(); }

// Stops at the first element's head and leaves the elements to the caller. The count is only
// checked for being non-negative, not against the data left, and stays untouched when an optional
// list is absent.
bool TagReader::BeginList(int64_t& count, uint8_t tag, bool required) {
  bool found = false;
  if (!Seek(tag, required, found)) return false;
  if (!found) return true;
  Head head;
  PeekHead(head);
  if (head.type != kTypeList) return Mismatch("list", tag, head.type);
  pos_ += head.size;
  size_t length = 0;
  if (!ReadLength(length)) return false;
  count = static_cast<int64_t>(length);
  return true;
}

}  // namespace velmark
