// Archive entry names come out of libarchive in the thread's character set: in the "C" locale a
// non-ASCII name comes back as nothing at all. While this object lives, the calling thread (and
// only it) converts text as UTF-8, so libarchive objects made in that time give UTF-8 names.
#pragma once

namespace platform {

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
