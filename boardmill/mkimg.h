// Passes 3 to 5 of a copper layer: the plot rasteriser with its gap closing,
// the board image writer, the outline extraction and the image combiner.
#pragma once

#include <cstdint>
#include <vector>

#include "boardmill/plot.h"
#include "boardmill/srcbord.h"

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

// Pass 3: the raster written as the rows image.
geometry mkimg(const std::vector<rec>& ptr, screen scr, int32_t rnum, int32_t cl);

// Pass 4: the rows image becomes its edges along the rows, a copy of it its
// edges up the columns.
void makeedge(const geometry& g);

// Copies the file src to dst.
void copy(const char* src, const char* dst);

// Pass 5: target is the pixel OR of first and second.
void concat(const char* first, const char* second, const char* target);

}  // namespace boardmill
