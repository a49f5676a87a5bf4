// Archive entry names come out of libarchive in the thread's character set: in the "C" locale a
// non-ASCII name comes back as nothing at all. While this object lives, the calling thread (and
// only it) converts text as UTF-8, so libarchive objects made in that time give UTF-8 names.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `utf8` in the host's wide characters (UTF-16 on Windows, UTF-32 on Linux), for the names
// libarchive's writers take (archive_entry_copy_pathname_w). On Windows the wide form is the one
// that carries any name: libarchive's UTF-8 setters go through the C runtime's code page, which
// is never UTF-8 there, and a 7z entry named outside it came out without a name. On Linux the
// wide form needs the UTF-8 locale of a Utf8NamesScope, as the UTF-8 setters do.
std::wstring WideName(std::string_view utf8);
// The other way: a name libarchive gives in wide characters (archive_entry_pathname_w), in UTF-8.
std::string Utf8Name(std::wstring_view wide);

class Utf8NamesScope {
 public:
  Utf8NamesScope();
  ~Utf8NamesScope();
  Utf8NamesScope(const Utf8NamesScope&) = delete;
  Utf8NamesScope& operator=(const Utf8NamesScope&) = delete;

 private:
  void* utf8_ = nullptr;      // the UTF-8 character-type locale, when the host has one
  void* previous_ = nullptr;  // the thread's locale before
};

}  // namespace platform
