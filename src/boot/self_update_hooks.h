// Start-up's calls into the installer's self-update: whether the maker's policy names a newer
// installer, its download and check, and its start with "disable-self-update" 1.
#pragma once

namespace boot {

bool IsNeedSelfUpdate();
// Downloads and checks the newer installer; true when it is ready to start.
bool UpdateInstaller();
// Starts the downloaded installer; true when it runs.
bool RunNewInstaller();

// The self-update step of start-up with its "installer_update" reports; true when a newer
// installer was started and this process is to end.
bool RunSelfUpdate();

}  // namespace boot
