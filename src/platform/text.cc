/*
 * Converts text between UTF-8 and UTF-16, folds case and prints bytes as hex. Two case rules sit
 * side by side: an ASCII one that works byte by byte, and one for names that decodes code points
 * and looks them up in a table of runs. DecodeOne turns bad input into U+FFFD, while DecodeValid
 * wraps it for names, where bad bytes must keep their value. Name folding, comparison and sort
 * keys all go through UpcaseReader, so they share one mapping.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

// Needs i < s.size() and moves i by at least one byte even on bad input, so loops over it end. C3
// A9 gives extra = 1, a start value of 3, then (3 << 6) | 0x29 = 0xE9.
char32_t DecodeOne(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : -1;
  // A sequence cut off by the end of the text gives up one byte; the rest is decoded on its own.
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Leaves the offending byte unread, since it may start the next character: E4 41 42 gives
      // U+FFFD, 'A', 'B'.
      i += k;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += extra + 1;
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (C0 80 would decode to 0), values above Unicode's range and encoded
  // surrogates.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of a well-formed UTF-8 sequence at `i` and its length; length 0 when the bytes
// there are not one (a lone byte is then taken as it is).
size_t DecodeValid(std::string_view s, size_t i, char32_t& cp) {
  size_t before = i;
  char32_t decoded = DecodeOne(s, i);
  // The text may really contain U+FFFD, so the raw bytes tell it from a failed decode.
  if (decoded == 0xFFFD && s.substr(before, 3) != "\xEF\xBF\xBD") return 0;
  cp = decoded;
  return i - before;
}

// Adds delta to each stride-th value from first through last: first 0x101, stride 2, delta -1
// would turn 0x103 into 0x102 and leave 0x104 alone.
struct UpcaseRun {
  char16_t first;
  char16_t last;
  uint8_t stride;
  int32_t delta;
};

// Must be sorted by first and free of overlaps, because the lookup is a binary search that tests a
// single run.
constexpr UpcaseRun kUpcaseRuns[] = {
#include "platform/upcase_table.inc"
};

char32_t UpcaseCodePoint(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 'a' + 'A' : cp;
  if (cp > 0xFFFF) return cp;  // Windows maps UTF-16 code units: surrogates stay
  // The last run starting at or before cp.
  const UpcaseRun* run =
      std::upper_bound(std::begin(kUpcaseRuns), std::end(kUpcaseRuns), cp,
                       [](char32_t c, const UpcaseRun& r) { return c < r.first; });
  if (run == std::begin(kUpcaseRuns)) return cp;
  --run;
  if (cp > run->last || (cp - run->first) % run->stride != 0) return cp;
  return static_cast<char32_t>(static_cast<int32_t>(cp) + run->delta);
}

// Steps through a name one upper-cased code point at a time; a byte that does not start a
// well-formed sequence comes out as 0x110000 + byte, so it only equals itself.
class UpcaseReader {
 public:
  explicit UpcaseReader(std::string_view s) : s_(s) {}
  bool Done() const { return i_ >= s_.size(); }
  // Call only while Done() is false: the byte is read without a bounds check.
  char32_t Next() {
    auto byte = static_cast<uint8_t>(s_[i_]);
    if (byte < 0x80) {
      ++i_;
      return UpcaseCodePoint(byte);
    }
    char32_t cp = 0;
    size_t len = DecodeValid(s_, i_, cp);
    if (len == 0) {
      ++i_;
      return 0x110000 + byte;
    }
    i_ += len;
    return UpcaseCodePoint(cp);
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// Ignores the locale and passes bytes from 0x80 up unchanged, so multi-byte UTF-8 characters
// survive.
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = DecodeOne(utf8, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which becomes the pair D83D DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // Joins a high surrogate only with a low one right after it; a lone surrogate becomes U+FFFD
    // and does not survive a round trip.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a longer suffix.
  return text.size() >= suffix.size() &&
         EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string UpcaseName(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  UpcaseReader reader(utf8);
  while (!reader.Done()) {
    char32_t cp = reader.Next();
    if (cp >= 0x110000) {
      out += static_cast<char>(cp - 0x110000);
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  UpcaseReader ra(a), rb(b);
  while (!ra.Done() && !rb.Done()) {
    if (ra.Next() != rb.Next()) return false;
  }
  // Both must end together, or a mere prefix would count as equal.
  return ra.Done() && rb.Done();
}

// Code unit order differs from UTF-8 byte order: U+1F600 starts with D83D and so sorts before
// U+FF21.
std::u16string NameSortKey(std::string_view name) { return Utf8ToUtf16(UpcaseName(name)); }

bool NameLess(std::string_view a, std::string_view b) { return NameSortKey(a) < NameSortKey(b); }

std::string HexText(const uint8_t* bytes, size_t size, HexCase letters) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0xF]);
  }
  return text;
}

}  // namespace platform
