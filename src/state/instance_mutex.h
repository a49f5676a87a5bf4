// The single-instance marker of a program: a named mutex in the machine-wide namespace that the
// first instance creates and keeps until it ends. Nobody waits on it; it only tells that the name
// is taken.
#pragma once

#include <string_view>

namespace state {

// True when another process already holds "Global\<name>" (an open that finds it, or fails for
// any reason but "not found", counts as held). Otherwise creates it and keeps the handle for the
// life of the process; true only when the creation found it existing after all.
bool AcquireInstanceMutex(std::string_view name);

}  // namespace state
