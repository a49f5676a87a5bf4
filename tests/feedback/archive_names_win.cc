/*
 * Walks the entry headers of a 7z archive with libarchive and returns their names converted to
 * narrow strings.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "archive_names.h"
#include "platform/win32_util_win.h"

namespace feedback_test {

std::set<std::string> ArchiveNames(const std::string& host_archive) {
  std::set<std::string> names;
  archive* reader = archive_read_new();
  archive_read_support_format_7zip(reader);
  // A failed open is recorded without ending the test; the loop below then reads no header and the
  // set stays empty.
  EXPECT_EQ(
      archive_read_open_filename_w(reader, platform::win32::Wide(host_archive).c_str(), 65536),
      ARCHIVE_OK)
      << archive_error_string(reader);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    const wchar_t* name = archive_entry_pathname_w(entry);
    // An entry without a readable name still leaves a mark, so a comparison of sets notices it.
    names.insert(name != nullptr ? platform::win32::Narrow(name) : "(no name)");
  }
  archive_read_free(reader);
  return names;
}

}  // namespace feedback_test
