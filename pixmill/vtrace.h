// Pass 2: the working bitmap is shown window by window on the screen raster
// and every ink pixel is consumed by contour walks, written to a stroke
// file.
#pragma once

#include "pixmill/job.h"
#include "pixmill/working.h"

namespace pixmill {

// Traces the working bitmap `bitmap` (geometry `g`) in the windows of `s`,
// outlines only in edge mode and then the hatch run when hatched, into the
// stroke file `strokes` (a working file); removes `bitmap` when done.
// Returns the pen state at the end. A failure ends the run. `threads` 0
// traces on the graphics screen itself, drawn on the terminal view; from 1
// the windows are traced beside the screen on rasters of their own, on that
// many threads (the same lines; only for runs where nothing watches the
// screen while it works, nor looks at it afterwards).
pen_state trace(const settings& s, const grid& g, working_files& work, const char* bitmap, const char* strokes,
                unsigned threads = 0);

// The threads pass 2 may use: the machine's cores (16 at most), fewer when
// PIXMILL_THREADS is a smaller number from 1.
unsigned trace_threads();

}  // namespace pixmill
