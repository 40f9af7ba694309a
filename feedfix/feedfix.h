// The copy of feedfix, for the program and its fuzz target.
#pragma once

#include "platform/dosfile.h"

namespace feedfix {

// Copies the DOS text of `src` into `dst` line by line, the first "G00" of
// every line turned into "G01": CR bytes dropped, 0x1A ends the source,
// every line ended with CR LF, the last piece always written as a line.
void copy(plat::raw_reader& src, plat::raw_writer& dst);

}  // namespace feedfix
