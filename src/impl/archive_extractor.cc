// libarchive reads the archive and writes the entries to disk. It is handed host paths: the
// machine's drives are host folders here, and on Windows the two paths are the same. Entry names
// are checked by our own rules first (entry_path.h) and then joined to the folder, because
// libarchive's "no absolute paths" guard would refuse the joined names; its ".." and symlink
// guards stay on as a second line. Names and paths go through libarchive's wide-character entry
// points (platform/utf8_names.h): on Windows they are the ones that carry any name, and on Linux
// they convert in a UTF-8 scope of this thread (in the "C" locale libarchive gives no name at all
// for non-ASCII ones).
#include "impl/archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>
#include <set>

#include "impl/entry_path.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/real_folder.h"
#include "platform/utf8_names.h"

namespace impl {
namespace {

constexpr size_t kReadBlockSize = 1 << 16;
// libarchive's own number for its refusals (ARCHIVE_ERRNO_MISC, not in its public header).
constexpr int kArchiveErrnoMisc = -1;

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

ExtractFailure LibraryFailure(archive* a, std::string_view what) {
  int number = archive_errno(a);
  const char* text = archive_error_string(a);
  return {number != 0 ? number : kArchiveErrnoMisc,
          fmt::format("{}: {}", what, text != nullptr ? text : "unknown error")};
}

ExtractFailure Refused(std::string_view name, std::string_view why) {
  return {kArchiveErrnoMisc, fmt::format("refused entry \"{}\": {}", name, why)};
}

std::string EntryName(archive_entry* entry) {
  if (const wchar_t* wide = archive_entry_pathname_w(entry)) return platform::Utf8Name(wide);
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) name = archive_entry_pathname(entry);
  return name != nullptr ? name : "";
}

void SetWide(void (*set)(archive_entry*, const wchar_t*), archive_entry* entry,
             const std::string& utf8) {
  set(entry, platform::WideName(utf8).c_str());
}

// One extraction: the entries already written decide what later entries may do.
class Extraction {
 public:
  Extraction(archive* reader, archive* writer, std::string host_folder)
      : reader_(reader), writer_(writer), host_folder_(std::move(host_folder)) {}

  std::optional<ExtractFailure> Run() {
    for (;;) {
      archive_entry* entry = nullptr;
      int r = archive_read_next_header(reader_, &entry);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return LibraryFailure(reader_, "read header");
      if (auto failure = WriteEntry(entry)) return failure;
    }
    if (archive_write_close(writer_) != ARCHIVE_OK) return LibraryFailure(writer_, "close");
    return std::nullopt;
  }

 private:
  std::optional<ExtractFailure> WriteEntry(archive_entry* entry) {
    std::string name = EntryName(entry);
    auto path = SafeEntryPath(name);
    if (!path) return Refused(name, "not a plain relative path");
    if (BelowLink(*path)) return Refused(name, "lies below a link");
    if (auto failure = CheckAndRetarget(entry, name, *path)) return failure;
    SetWide(&archive_entry_copy_pathname_w, entry, HostPath(*path));
    if (archive_write_header(writer_, entry) < ARCHIVE_WARN) {
      return LibraryFailure(writer_, name);
    }
    if (archive_entry_size(entry) > 0) {
      if (auto failure = CopyData(name)) return failure;
    }
    if (archive_write_finish_entry(writer_) < ARCHIVE_WARN) return LibraryFailure(writer_, name);
    return std::nullopt;
  }

  // Links are checked against the folder and rewritten for the disk; other special files go.
  std::optional<ExtractFailure> CheckAndRetarget(archive_entry* entry, const std::string& name,
                                                 const std::string& path) {
    if (const wchar_t* hardlink = archive_entry_hardlink_w(entry)) {
      auto target = SafeEntryPath(platform::Utf8Name(hardlink));
      if (!target || !files_.contains(*target)) return Refused(name, "link to no earlier file");
      SetWide(&archive_entry_copy_hardlink_w, entry, HostPath(*target));
      files_.insert(path);
      return std::nullopt;
    }
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG:
        files_.insert(path);
        return std::nullopt;
      case AE_IFDIR:
        return std::nullopt;
      case AE_IFLNK: {
        const wchar_t* wide_target = archive_entry_symlink_w(entry);
        std::string target = wide_target ? platform::Utf8Name(wide_target) : "";
        if (wide_target == nullptr || !SymlinkStaysInside(path, target)) {
          return Refused(name, "link leads outside the folder");
        }
        SetWide(&archive_entry_copy_symlink_w, entry, target);
        links_.insert(path);
        return std::nullopt;
      }
      default:
        return Refused(name, "not a file, folder or link");
    }
  }

  std::optional<ExtractFailure> CopyData(const std::string& name) {
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(reader_, &block, &size, &offset);
      if (r == ARCHIVE_EOF) return std::nullopt;
      if (r < ARCHIVE_WARN) return LibraryFailure(reader_, name);
      if (archive_write_data_block(writer_, block, size, offset) < ARCHIVE_WARN) {
        return LibraryFailure(writer_, name);
      }
    }
  }

  // Whether a folder part of `path` is a link written earlier.
  bool BelowLink(const std::string& path) const {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (links_.contains(path.substr(0, slash))) return true;
    }
    return false;
  }

  std::string HostPath(const std::string& relative) const { return host_folder_ + "/" + relative; }

  archive* reader_;
  archive* writer_;
  std::string host_folder_;
  std::set<std::string> files_;
  std::set<std::string> links_;
};

}  // namespace

std::optional<ExtractFailure> Extract7z(std::string_view archive_path, std::string_view folder) {
  auto host_archive = platform::ToHostPath(archive_path);
  auto host_folder = platform::ToHostPath(folder);
  if (!host_archive || !host_folder) {
    return ExtractFailure{kArchiveErrnoMisc, "path is not on a drive of the machine"};
  }
  if (!platform::CreateDirectories(folder)) {
    return ExtractFailure{kArchiveErrnoMisc, fmt::format("cannot create {}", folder)};
  }
  auto real_folder = platform::RealHostFolder(*host_folder);
  if (!real_folder) return ExtractFailure{kArchiveErrnoMisc, fmt::format("cannot open {}", folder)};
  platform::Utf8NamesScope utf8_names;  // before the archive objects, which keep their conversions
  Reader reader(archive_read_new());
  Writer writer(archive_write_disk_new());
  if (!reader || !writer) return ExtractFailure{kArchiveErrnoMisc, "out of memory"};
  archive_read_support_format_7zip(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // 7z needs seeking: the archive is read from its file, never from a stream.
  if (archive_read_open_filename_w(reader.get(), platform::WideName(*host_archive).c_str(),
                                   kReadBlockSize) != ARCHIVE_OK) {
    return LibraryFailure(reader.get(), "open");
  }
  return Extraction(reader.get(), writer.get(), *real_folder).Run();
}

bool CanRead7z() {
  Reader reader(archive_read_new());
  return reader && archive_read_support_format_7zip(reader.get()) == ARCHIVE_OK &&
         archive_liblzma_version() != nullptr;
}

}  // namespace impl
