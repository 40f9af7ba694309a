// Debug viewers on the graphics screen, run only when PIXMILL_DEBUG asks
// for them; each time one waits for its key the screen is also saved as
// `screen`.
#pragma once

#include "pixmill/job.h"

namespace pixmill {

struct viewer_files {
    const char* bitmap;   // the working bitmap (after pass 1)
    const char* strokes;  // the last stroke file (after pass 5)
    const char* screen;   // the saved screen
};

// Draws the pen-down paths of the stroke file.
void mdebug(const grid& g, const viewer_files& f);
// Shows the working bitmap through the display memory view.
void mdebug1(const grid& g, const viewer_files& f);

// Whether PIXMILL_DEBUG asks for a viewer after pass 1 ("bitmap", "all")
// or pass 5 ("strokes", "all"); false for any other value or none.
bool debug_wanted(int pass);
// The viewers asked for after `pass`.
void debug_after(int pass, const grid& g, const viewer_files& f);

}  // namespace pixmill
