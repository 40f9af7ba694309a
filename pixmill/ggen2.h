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

// The names passes 3 to 6 read and write.
struct chain_files {
    const char* traced;   // pass 2's strokes: read, then removed
    const char* columns;  // the stroke files of passes 3 to 5, never written
    const char* rows;
    const char* steps;
    const char* temp;     // the program while it is written
    const char* program;  // the finished program
};

// Passes 3 to 6 in one sweep of pass 2's stroke file, when nothing needs to
// see the stroke files between them (no stroke viewer): the same "Pass n"
// lines, the same program, the same outcome in every case, without writing
// and reading again the stroke files of passes 3 to 5 (each is created and
// removed where its pass would create it, so that a name that cannot be
// created stops the run where it did). Returns the exit status as ggen.
int optimise_and_program(const settings& s, const grid& g, working_files& work, const chain_files& f, pen_state pen);

}  // namespace pixmill
