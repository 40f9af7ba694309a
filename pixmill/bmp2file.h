// Pass 1: the source picture's pixel data becomes the working bitmap, one
// bit a pixel, a set bit for each pixel to be engraved.
#pragma once

#include "pixmill/job.h"
#include "pixmill/picture.h"
#include "pixmill/working.h"
#include "platform/dosfile.h"

namespace pixmill {

// Writes the working bitmap `bitmap` from `pic` (read from the header's
// data offset on) with the polarity of `s`, and returns the geometry with
// the window grid of `s`'s window sizes. The bitmap is one of the run's
// working files; a failed write removes it and ends the run.
grid bmp2file(plat::raw_reader& pic, const picture_header& h, const settings& s, working_files& work,
              const char* bitmap);

}  // namespace pixmill
