// Pass 2: the extent of a copper layer and its board image size.
#pragma once

#include <cstdint>
#include <vector>

#include "boardmill/plot.h"

namespace boardmill {

// Board image size; xmin = ymin = 0 after pass 2.
struct screen {
    int32_t xmin, ymin, xmax, ymax;
};

// A shift between plot units and board image pixels, or a program's centre.
struct offset {
    int32_t x, y;
};

struct extent {
    screen scr;
    offset shift;  // plot units of the image's pixel (0, 0)
};

// Bounds over records 0..rnum-2, which it moves to a margin of 20 plot units.
extent srcbord(int32_t rnum, std::vector<rec>& ptr);
// The same without the console: the failure it ends the run with, or null.
const plat::message* bound(int32_t rnum, std::vector<rec>& ptr, extent& e);

}  // namespace boardmill
