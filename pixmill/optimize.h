// Passes 3 to 5: the pen-down paths of a stroke file are shortened. Runs of
// path points in one column (optx), in one row (opty) or at one equal step
// (optb) keep only their ends; travel points, pen lines and the hatch
// section line pass unchanged.
#pragma once

#include "pixmill/job.h"
#include "pixmill/working.h"

namespace pixmill {

// Each reads the stroke file `in`, writes `out` and removes `in` (both
// working files); `pen` is the pen state before the first pen line of `in`,
// and the pen state after its last one is returned. A failure removes `out`
// and ends the run.
pen_state optx(working_files& work, const char* in, const char* out, pen_state pen);
pen_state opty(working_files& work, const char* in, const char* out, pen_state pen);
pen_state optb(working_files& work, const char* in, const char* out, pen_state pen);

}  // namespace pixmill
