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
// Returns the pen state at the end. A failure ends the run.
pen_state trace(const settings& s, const grid& g, working_files& work, const char* bitmap, const char* strokes);

}  // namespace pixmill
