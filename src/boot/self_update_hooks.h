// Start-up's calls into the installer's self-update: whether the maker's policy names a newer
// installer, its download, and its start with "disable-self-update" 1. Until the self-update
// exists, no update is ever needed.
#pragma once

namespace boot {

bool IsNeedSelfUpdate();
// Downloads the newer installer; true when it is ready to start.
bool UpdateInstaller();
// Starts the downloaded installer; true when it runs.
bool RunNewInstaller();

}  // namespace boot
