#include "packer.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/utf8_names.h"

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

// Paths and names go through UTF-8 explicitly: on Windows a path's narrow form is the ANSI code
// page's.
fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8Name(const fs::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// The entry's type, permissions, size and modification time from the file system, so that the
// same code serves both systems (Windows has no lstat).
bool AddEntry(archive* writer, const fs::path& host, const std::string& name, std::string* error) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(host, ec);
  bool regular = fs::is_regular_file(status);
  if (ec || !(regular || fs::is_directory(status))) {
    *error = "not a file or folder: " + Utf8Name(host);
    return false;
  }
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_filetype(entry.get(), regular ? AE_IFREG : AE_IFDIR);
  archive_entry_set_perm(entry.get(), static_cast<int>(status.permissions()) & 07777);
  if (regular)
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(fs::file_size(host, ec)));
  auto written = std::chrono::file_clock::to_sys(fs::last_write_time(host, ec));
  auto since_epoch = written.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  archive_entry_set_mtime(
      entry.get(), seconds.count(),
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count()));
  archive_entry_copy_pathname_w(entry.get(), platform::WideName(name).c_str());
  if (ec) {
    *error = "cannot read " + Utf8Name(host) + ": " + ec.message();
    return false;
  }
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) {
    *error = archive_error_string(writer);
    return false;
  }
  if (!regular) return true;
  std::ifstream file(host, std::ios::binary);
  if (!file) {
    *error = "cannot read " + Utf8Name(host);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount()) {
    size_t got = static_cast<size_t>(file.gcount());
    if (archive_write_data(writer, buffer.data(), got) < 0) {
      *error = archive_error_string(writer);
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<PackResult> PackFolder(const std::string& folder, const std::string& archive_path,
                                     const std::string& compression, int level,
                                     std::string* error) {
  std::error_code ec;
  fs::path top = Utf8Path(folder);
  if (!fs::is_directory(top, ec)) {
    *error = "not a folder: " + folder;
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    names.push_back(Utf8Name(fs::relative(it->path(), top, ec)));
  }
  if (ec) {
    *error = "cannot list " + folder + ": " + ec.message();
    return std::nullopt;
  }
  std::sort(names.begin(), names.end());

  std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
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
    if (!AddEntry(writer.get(), top / Utf8Path(name), name, error)) return std::nullopt;
  }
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
