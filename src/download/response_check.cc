/*
 * Turns raw header lines into values and decides from them whether a response holds the requested
 * bytes. The parsers return nothing on malformed text, and `AcceptSliceResponse` treats an
 * unreadable Content-Range as a refusal.
 */
#include "download/response_check.h"

#include <charconv>

namespace kavro {
namespace {

// The whole text must be one number: trailing characters, a leading space or plus sign, and
// overflow give nothing.
std::optional<int64_t> ParseNumber(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<HeaderLine> ParseHeaderLine(std::string_view line) {
  size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  HeaderLine out;
  // Header names are case-insensitive, so callers can compare with lower-case literals.
  for (char c : line.substr(0, colon)) {
    out.name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view value = line.substr(colon + 2);
  out.value = std::string(value.substr(0, value.size() >= 2 ? value.size() - 2 : 0));
  return out;
}

std::optional<long> ParseStatusLine(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return std::nullopt;
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(space + 1);
  // A status line may lack a reason phrase: in "HTTP/2 200\r\n" no space follows the code, so the
  // trimmed length cuts off the line end.
  auto code = ParseNumber(rest.substr(
      0, rest.find(' ') == std::string_view::npos ? Trim(rest).size() : rest.find(' ')));
  if (!code) return std::nullopt;
  return static_cast<long>(*code);
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = Trim(value);
  if (value.substr(0, 6) != "bytes ") return std::nullopt;
  value.remove_prefix(6);
  size_t dash = value.find('-');
  size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  // The first dash splits, so "-5-9/10" leaves an empty first number and is refused.
  auto first = ParseNumber(value.substr(0, dash));
  auto last = ParseNumber(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last, -1};
  std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    auto number = ParseNumber(total);
    // Positions count from 0, so the total must exceed the last one: "0-99/100" passes, "0-99/99"
    // does not.
    if (!number || *number <= *last) return std::nullopt;
    range.total = *number;
  }
  return range;
}

bool AcceptSliceResponse(const SliceRequest& request, long status, std::string_view content_range) {
  // No Range header was sent: the whole body from byte 0 is what was asked for.
  if (request.offset == 0 && request.end < 0) return status == 200 || status == 206;
  if (status == 206) {
    auto range = ParseContentRange(content_range);
    if (!range || range->first != request.offset) return false;
    // For bytes 100 to 199, "bytes 100-149/1000" is refused although it starts correctly. A slice
    // without a known end skips this comparison.
    if (request.end >= 0 && range->last != request.end) return false;
    // Sizes are compared only when both sides know them.
    return request.file_size < 0 || range->total < 0 || range->total == request.file_size;
  }
  // A 200 carries the whole file from byte 0: right only when the slice is the whole file.
  return status == 200 && request.offset == 0 && request.file_size > 0 &&
         request.end == request.file_size - 1;
}

}  // namespace kavro
