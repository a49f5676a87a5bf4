// Export of the machine's event log channels, as EvtExportLog does it with a channel path.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Writes the events of `channel` ("Application" or "System") that match `query` into the file at
// `target_path` (a Windows path, replaced). The only query understood is the age filter
// "Event[System[TimeCreated[timediff(@SystemTime) <= N]]]" (N in milliseconds); any other query
// exports the whole channel. Returns 0, or the Windows error of the failed export (2 when the
// host has no event log to read). At most `max_bytes` are written: the newest events beyond them
// are left out.
//
// On the emulated machine the events are the host's journal: "System" is the system journal,
// "Application" the user's, both as text lines. On Windows the file is the system's export of the
// channel (EvtExportLog), which cannot be cut: `max_bytes` does not apply there.
uint32_t ExportEventLog(std::string_view channel, std::string_view query,
                        std::string_view target_path, uint64_t max_bytes);

}  // namespace platform
