// What both backends build on their File.
#include "platform/files.h"

namespace platform {

// A read of 0 bytes is the end and returns the data; a failed read discards what was gathered.
std::optional<std::string> ReadWholeFile(std::string_view path) {
  File f = File::Open(path, File::Access::kRead, File::Disposition::kOpenExisting);
  if (!f.IsOpen()) return std::nullopt;
  std::string data;
  char buffer[65536];
  while (auto n = f.Read(buffer, sizeof buffer)) {
    if (*n == 0) return data;
    data.append(buffer, *n);
  }
  return std::nullopt;
}

// The old content is already gone once Open succeeds, even if writing then fails.
bool WriteWholeFile(std::string_view path, std::string_view data) {
  File f = File::Open(path, File::Access::kWrite, File::Disposition::kCreateAlways);
  return f.IsOpen() && f.Write(data.data(), data.size()) && f.Flush();
}

}  // namespace platform
