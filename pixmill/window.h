// The screen raster of pass 2: starting the graphics screen, drawing a
// window of the working bitmap and the window filters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixmill/job.h"
#include "platform/dosfile.h"

namespace pixmill {

// Starts the graphics screen: the built-in EGA/VGA driver, the detected
// adapter and mode, no driver path.
void INITGRAPH();

// One window of the grid: its column and row in the grid and its size.
struct window {
    uint16_t X, Y;  // grid position
    uint16_t w, h;  // pixels, rows
};

// A raster of the screen's size: the graphics screen's own, or one of a
// tracer working beside it.
using raster = uint8_t (*)[640];

// Draws window `win` of the working bitmap `bitmap` (geometry `g`, window
// sizes of `s`) at the top-left corner of the cleared screen, ink as
// colour 15.
void bmp2disp(plat::raw_reader& bitmap, const grid& g, const settings& s, const window& win);
// The same on `px`, of which only the rows and columns below `dirty_h` and
// `dirty_w` can be other than 0.
void bmp2disp(raster px, int dirty_w, int dirty_h, plat::raw_reader& bitmap, const grid& g, const settings& s,
              const window& win);

// The working bitmap read into memory whole: its bytes and their number.
struct bitmap_image {
    const uint8_t* data;
    size_t size;
};
// The same from the bitmap in memory.
void bmp2disp(raster px, int dirty_w, int dirty_h, const bitmap_image& bitmap, const grid& g, const settings& s,
              const window& win);

// Outlines: the ink of the W x H window next to background stays 15, the
// rest turns 3.
void edge(int16_t w, int16_t h);
void edge(raster px, int16_t w, int16_t h);

// Hatch rows: all ink of the window turns 3, then every `step`-th row from
// the signed 16-bit remainder of N x H back to 15.
void hatch(int16_t w, int16_t h, int16_t N, int16_t step);
void hatch(raster px, int16_t w, int16_t h, int16_t N, int16_t step);

}  // namespace pixmill
