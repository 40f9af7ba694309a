// The board tracer: follows the chains of the outline image, cuts them into
// runs, recognises digitised straight lines among the runs and writes the
// corner points as the raw isolation-milling program.
#pragma once

#include <cstdint>

#include "boardmill/center.h"
#include "boardmill/files.h"
#include "boardmill/mkimg.h"

namespace boardmill {

// A run: start pixel, steps, direction number.
struct ff {
    int32_t x;
    int32_t y;
    int32_t len;
    int32_t dir;
};

// The straight-line pattern, and the 24-byte record of the trace records file.
struct swp {
    int32_t llen;
    int32_t lnum;
    int32_t ldir;
    int32_t sdir;
    int32_t wx;
    int32_t wy;
};

// The pattern recogniser's state and its ring of the last eight runs. One
// lives for the whole job: only fipos and finum start afresh with a chain,
// so the pattern fields carry over from chain to chain and from the top
// layer to the bottom layer.
struct pattern_state {
    swp s{};
    ff fifo[8]{};
    int32_t fipos = 0;
    int32_t finum = 0;
    int32_t slen = 0;
    int32_t iwx = 0, iwy = 0;
};

// Traces the outline image (its pixels are cleared as they are followed)
// into the raw program (names.raw) and leaves the last chain's corner
// records in the trace records file. Ends as it could not be opened when
// names.name could not be written.
// The raw program's lines are kept in `keep` when given.
void trace(pattern_state& ps, int32_t cut, layer_images& image, const files::program& names,
           raw_program* keep = nullptr);

}  // namespace boardmill
