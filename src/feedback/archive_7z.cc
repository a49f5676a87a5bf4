#include "feedback/archive_7z.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <vector>

#include "log/logger.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/utf8_names.h"
#include "platform/win_path.h"

namespace feedback {
namespace {

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// The compression level of the archive. Logs are highly repetitive text: level 5 packs them to
// a few percent of their size at about the speed of the reference packer's default.
constexpr const char* kCompressionLevel = "5";

bool AddFile(archive* writer, const std::string& folder, const platform::FolderEntry& file,
             std::vector<char>& buffer) {
  platform::File in =
      platform::File::Open(platform::JoinPath(folder, file.name), platform::File::Access::kRead,
                           platform::File::Disposition::kOpenExisting);
  if (!in.IsOpen()) return true;  // a file that went away is simply not packed
  std::optional<uint64_t> size = in.Size();
  if (!size) return true;
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_copy_pathname_w(entry.get(), platform::WideName(file.name).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(*size));
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) return false;
  uint64_t left = *size;
  while (left > 0) {
    std::optional<size_t> got = in.Read(buffer.data(), buffer.size());
    if (!got || *got == 0) break;
    size_t take = static_cast<size_t>(std::min<uint64_t>(*got, left));
    if (archive_write_data(writer, buffer.data(), take) < 0) return false;
    left -= take;
  }
  // A file that shrank while it was packed is padded, so the entry keeps the size in its header.
  std::fill(buffer.begin(), buffer.end(), '\0');
  while (left > 0) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(buffer.size(), left));
    if (archive_write_data(writer, buffer.data(), take) < 0) return false;
    left -= take;
  }
  return archive_write_finish_entry(writer) == ARCHIVE_OK;
}

bool Pack(const std::string& folder, const std::string& host_archive) {
  std::unique_ptr<archive, WriterFree> writer(archive_write_new());
  // The format comes first because both options address its "7zip" module, and they are set before
  // the output is opened.
  if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression", "lzma2") != ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression-level",
                                      kCompressionLevel) != ARCHIVE_OK ||
      archive_write_open_filename(writer.get(), host_archive.c_str()) != ARCHIVE_OK) {
    ZLOG("7z writer fail: {}",
         archive_error_string(writer.get()) ? archive_error_string(writer.get()) : "");
    return false;
  }
  std::vector<char> buffer(1 << 20);
  for (const platform::FolderEntry& entry :
       platform::ListFolder(folder).value_or(std::vector<platform::FolderEntry>{})) {
    if (entry.is_directory || entry.is_link) continue;
    if (!AddFile(writer.get(), folder, entry, buffer)) {
      const char* text = archive_error_string(writer.get());
      ZLOG("7z writer fail: {}, entry: {}", text != nullptr ? text : "", entry.name);
      return false;
    }
  }
  // libarchive's 7z writer puts the archive together on closing, so a full disk may show up here
  // first.
  return archive_write_close(writer.get()) == ARCHIVE_OK;
}

}  // namespace

bool Pack7zTopLevel(const std::string& folder, const std::string& archive_path) {
  std::optional<std::string> host_archive = platform::ToHostPath(archive_path);
  if (!host_archive) return false;
  platform::Utf8NamesScope utf8_names;  // before the archive objects, which keep their conversions
  if (Pack(folder, *host_archive)) return true;
  // Pack has returned, so its writer is freed and the file closed, which Windows normally needs
  // before it removes a file.
  platform::DeleteFile(archive_path);
  return false;
}

}  // namespace feedback
