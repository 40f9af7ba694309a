// The rows of the output: resized, inverted if asked, toned and written,
// block by block, each step shared among the workers.
#pragma once

#include <cstdint>

#include "picprep/bmpout.h"
#include "picprep/image.h"
#include "picprep/sizing.h"
#include "platform/workers.h"
#include "picprep/tone.h"

namespace picprep {

using plat::workers;

// The number of distinct grey values in the picture.
unsigned distinct_greys(const grey_image& grey, workers& pool);

// The histogram of the resized picture (of 255 - grey when inverted).
void resized_histogram(const resampler& sizer, uint32_t out_h, uint32_t out_w, bool invert, workers& pool,
                       uint64_t (&hist)[256]);

// Writes all out_h rows through `tone` to `writer` (out_w pixels each,
// padding white).
void render(const resampler& sizer, uint32_t out_h, uint32_t out_w, bool invert, toner& tone,
            bmp_writer& writer, workers& pool);

}  // namespace picprep
