// The post-processor: rewrites a raw board program around a common origin,
// scaled into 0.01 mm and, for the bottom layer, mirrored in Y.
#pragma once

#include <cstdint>

#include "boardmill/files.h"
#include "boardmill/srcbord.h"
#include "platform/dosfile.h"

namespace boardmill {

// A program line: CR ends it, LF and other control bytes are dropped; at
// most 79 characters. 0 a line, -1 end of file.
int32_t rowin2(char* buff, plat::raw_reader& fp);

// The X and Y values of a line; cuts the line behind the X value. 1 when
// both were found.
int32_t values2(char* buff, int32_t* x, int32_t* y);

// Reads the raw program names.raw and writes the finished program at
// names.name (through names.post, renamed over it; the raw program goes), every position moved and then scaled by
// 2.54 x rate. Mode 0 (top) moves the program's own centre to the origin and
// returns that centre plus dif (the top program's centre in plot units);
// modes 1 (drill) and 2 (bottom, mirrored in Y) move by dif and return it.
offset center(const files::program& names, offset dif, float rate, int32_t mode);

}  // namespace boardmill
