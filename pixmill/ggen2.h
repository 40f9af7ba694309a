// Pass 6: the last stroke file becomes the milling program.
#pragma once

#include "pixmill/job.h"
#include "pixmill/working.h"

namespace pixmill {

// The names pass 6 reads and writes.
struct program_files {
    const char* strokes;  // read, then removed (a working file)
    const char* temp;     // the program while it is written (a working file)
    const char* program;  // the finished program, replaced only when complete
};

// Writes the program of `f.strokes` with the feed, depths, scale and mirror
// of `s` (mirrored about `g.XMAX`); `pen` is the pen state before the first
// pen line. Returns the run's exit status: 0, or 1 after a failure, whose
// message is printed, with the earlier program left as it was.
int ggen(const settings& s, const grid& g, working_files& work, const program_files& f, pen_state pen);

}  // namespace pixmill
