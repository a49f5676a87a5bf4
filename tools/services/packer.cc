/*
 * Packs a folder into a 7z archive through libarchive and reports the size and MD5 of the result.
 * PackFolder lists and sorts the entries, writes them one by one with AddEntry, closes the archive
 * and only then reads it back. Errors travel as text in `error` next to an empty result or false,
 * and a partly written archive file is left in place.
 */
#include "packer.h"

#include <archive.h>
#include <archive_entry.h>
#include <langinfo.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace services {
namespace {

namespace fs = std::filesystem;

// Lets each early return in PackFolder release the writer.
struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Writes one header and, for a regular file, its content. lstat doesn't follow links, so a
// symbolic link is refused, and that ends the whole packing.
bool AddEntry(archive* writer, const fs::path& host, const std::string& name, std::string* error) {
  struct stat info {};
  if (lstat(host.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    *error = "not a file or folder: " + host.string();
    return false;
  }
  // libarchive turns names into the archive's UTF-16 through the locale's character set; in the
  // "C" locale a non-ASCII name would silently become empty.
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
  if (!ascii && std::string_view(nl_langinfo(CODESET)) != "UTF-8") {
    *error = "a UTF-8 locale is needed for the name " + name;
    return false;
  }
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  // Brings over type, mode, times and size; the size has to be in the header before any data is
  // written.
  archive_entry_copy_stat(entry.get(), &info);
  archive_entry_set_pathname_utf8(entry.get(), name.c_str());
  // Even a libarchive warning counts as a failure here.
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) {
    *error = archive_error_string(writer);
    return false;
  }
  if (!S_ISREG(info.st_mode)) return true;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(host.c_str(), "rb"), &std::fclose);
  if (!file) {
    *error = "cannot read " + host.string();
    return false;
  }
  std::vector<char> buffer(1 << 16);
  while (size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    if (archive_write_data(writer, buffer.data(), got) < 0) {
      *error = archive_error_string(writer);
      return false;
    }
  }
  return true;
}

}  // namespace

// Opens the archive only after the listing has succeeded, so an unreadable folder doesn't touch an
// existing file at `archive_path`.
std::optional<PackResult> PackFolder(const std::string& folder, const std::string& archive_path,
                                     const std::string& compression, int level,
                                     std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    *error = "not a folder: " + folder;
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Names are relative to the folder and use '/': for folder "/tmp/a", the file "/tmp/a/b/c.txt"
    // becomes "b/c.txt".
    names.push_back(fs::relative(it->path(), folder, ec).generic_string());
  }
  if (ec) {
    *error = "cannot list " + folder + ": " + ec.message();
    return std::nullopt;
  }
  // Directory iteration has no fixed order; sorting makes the entry order repeatable and puts a
  // folder before its content, "b" before "b/c.txt".
  std::sort(names.begin(), names.end());

  std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
  // Out-of-range levels are pulled in rather than refused: 12 becomes 9.
  std::string level_text = std::to_string(std::clamp(level, 0, 9));
  if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression", compression.c_str()) !=
          ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression-level",
                                      level_text.c_str()) != ARCHIVE_OK ||
      archive_write_open_filename(writer.get(), archive_path.c_str()) != ARCHIVE_OK) {
    *error = archive_error_string(writer.get()) ? archive_error_string(writer.get()) : "libarchive";
    return std::nullopt;
  }
  for (const std::string& name : names) {
    if (!AddEntry(writer.get(), fs::path(folder) / name, name, error)) return std::nullopt;
  }
  // Closing completes the file on disk. Size and MD5 taken any earlier would describe an
  // unfinished archive.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    *error = archive_error_string(writer.get());
    return std::nullopt;
  }
  auto md5 = FileMd5(archive_path);
  uint64_t size = fs::file_size(archive_path, ec);
  if (!md5 || ec) {
    *error = "cannot read back " + archive_path;
    return std::nullopt;
  }
  return PackResult{size, *md5};
}

// Reads in blocks of 65536 bytes, so memory use doesn't grow with the file. An empty file still
// has a digest; nothing is returned only on failure.
std::optional<std::string> FileMd5(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  std::vector<char> buffer(1 << 16);
  while (size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    EVP_DigestUpdate(context.get(), buffer.data(), got);
  }
  // fread returns 0 both at the end and on an error; without this test a partial read would give a
  // digest that looks valid.
  if (std::ferror(file.get())) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3f becomes "3f", so MD5's 16 bytes give 32 lowercase digits.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace services
