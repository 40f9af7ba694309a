// The job state the program flow owns and hands to the passes: the settings
// and the picture's geometry with its window grid.
#pragma once

#include <cstdint>

#include "pixmill/settings.h"

namespace pixmill {

// The working bitmap's geometry and window grid (all 16-bit unsigned), as
// pass 1 works it out.
struct grid {
    uint16_t XREAL = 0;  // picture width from the header
    uint16_t YMAX = 0;   // picture height from the header
    uint16_t XMAX = 0;   // XREAL rounded up to a multiple of 32
    uint16_t XINT = 0, XMOD = 0;
    uint16_t YINT = 0, YMOD = 0;
};

// Pen state between the passes: 1 down, 0 up.
using pen_state = int16_t;

struct job_state {
    settings set;
    grid geo;
};

}  // namespace pixmill
