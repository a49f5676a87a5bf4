#include "platform/named_mutex.h"

#include "platform/machine_load.h"
#include "platform/text.h"

namespace platform {
namespace {

// Far below NAME_MAX (255), leaving room for prefixes such as the shared-memory one.
constexpr size_t kMaxFileName = 180;
constexpr size_t kKeptWhenCut = 160;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string SafeObjectFileName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  // '~' never comes out of the escaping above, so a cut name cannot equal a short one.
  if (out.size() > kMaxFileName) out = out.substr(0, kKeptWhenCut) + "~" + internal::HashHex(name);
  return out;
}

std::optional<NamedObjectPlace> PlaceNamedObject(std::string_view name,
                                                 std::string_view user_name) {
  NamedObjectPlace place;
  // The namespace prefixes are matched without regard to case, as the object manager does.
  if (StartsWithNoCase(name, "Global\\")) {
    place.name_space = "global";
    name.remove_prefix(7);
  } else {
    if (StartsWithNoCase(name, "Local\\")) name.remove_prefix(6);
    place.name_space = "local-" + SafeObjectFileName(AsciiLower(user_name));
  }
  if (name.empty()) return std::nullopt;
  place.file_name = SafeObjectFileName(name);
  return place;
}

// Create and Open differ only in whether a free name is made or refused (the backends' Acquire).
NamedMutexResult NamedMutex::Create(std::string_view name) { return Acquire(name, true); }
NamedMutexResult NamedMutex::Open(std::string_view name) { return Acquire(name, false); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

NamedMutex::~NamedMutex() { Close(); }

}  // namespace platform
