// The UI benchmark probes that both builds run: bench/ui_bench.cc (GTK and cairo) and
// bench/win_ui_bench.cc (Win32 and GDI+). Each program brings its own clock and memory figure.
#pragma once

#include <functional>

namespace ui_probes {

// Shows the message box on the display and calls `at_first_frame` once its first frame has been
// painted (seen by a 1 ms timer of the kit; Windows makes it 10 ms). Returns only when the box
// could not be shown (2: no display backend, 3: no window) or ended without a frame (4).
int ShowBoxUntilFirstFrame(const std::function<void()>& at_first_frame);

// Mean milliseconds of one of `n` full repaints of the 664 x 480 main layout, offscreen through
// the headless backend (the painter of the build's windows); negative when it cannot be made.
double MeanRepaintMs(int n);

}  // namespace ui_probes
