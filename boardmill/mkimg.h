// Passes 3 to 5 of a copper layer: the plot rasteriser with its gap closing,
// the board image writer, the outline extraction and the image combiner.
#pragma once

#include <cstdint>
#include <vector>

#include "boardmill/plot.h"
#include "boardmill/srcbord.h"
#include "platform/message.h"

namespace boardmill {

// The board image geometry pass 3 leaves for pass 4.
struct geometry {
    int32_t xmax = 0;  // image width, pixels
    int32_t ymax = 0;  // pixel rows the passes scan
    int32_t xm = 0;    // bytes a pixel row
};

// The pass-3 raster of records 0..rnum-2 after gap closing: (ymax + 1) rows
// of xmax / 8 bytes, row 0 first.
struct raster {
    geometry g;
    std::vector<uint8_t> data;
};
raster rasterise(const std::vector<rec>& ptr, screen scr, int32_t rnum, int32_t cl);
// The same without the console: the failure it ends the run with, or null.
const plat::message* try_rasterise(const std::vector<rec>& ptr, screen scr, int32_t rnum, int32_t cl, raster& out);

// A copper layer's pixels through passes 3 to 5: the pass-3 raster until
// pass 5 turns it into the outline image, which the tracer then follows.
struct layer_images {
    geometry g;
    std::vector<uint8_t> data;
    int64_t scanned = 0;  // rows the edge passes scan (row ymax is kept as drawn)
};

// Each image file is written once, from memory, and never read back.
// Pass 3: the raster, and the rows image (its edges along the rows).
layer_images mkimg(const std::vector<rec>& ptr, screen scr, int32_t rnum, int32_t cl);
// The two steps of pass 3 after rasterise: the raster as the passes take it,
// and the rows image written from it.
layer_images images_of(raster r);
void rows_image(const layer_images& im);

// Pass 4: the columns image (the raster's edges up the columns). When it
// cannot be written, the rows image is left holding the raster.
void makeedge(const layer_images& im);

// Pass 5: the raster becomes the outline (both edges) and is written as
// the outline image.
void concat(layer_images& im);

}  // namespace boardmill
