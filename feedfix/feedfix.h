// feedfix: copies a milling program and turns the first "G00" of every line
// into "G01", so that its rapid moves are run as feed moves.
//
// Both files are DOS text: CR bytes of the source are dropped, 0x1A ends it,
// and every line of the copy ends with CR LF. The copy is written as every
// output is (platform/outfile.h), through "<target>.tmp" beside the target
// (after links), so a failure never leaves a short program where a finished
// one stood.
#pragma once

#include <cstdio>

#include "platform/dosfile.h"

namespace feedfix {

// Copies the DOS text of `src` into `dst` line by line, the first "G00" of
// every line turned into "G01": CR bytes dropped, 0x1A ends the source,
// every line ended with CR LF, the last piece always written as a line.
void copy(plat::raw_reader& src, plat::raw_writer& dst);

// The whole program: the two prompts and "Hiba" on `out`, the two names
// read from `in` as scanf's "%s" reads them, the reasons of refusals that
// would destroy a file on `err`. Returns the exit status (0 or 1).
int run(std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace feedfix
