// The 640 x 480 graphics screen of pixmill: colour numbers 0..15, the BGI
// operations the programs call, and the 16-colour display memory view of 80
// bytes a screen row.
//
// Pixel operations outside graphics mode are the BGI failure: the message
// "\r\nBGI Error: Not in graphics mode\r\n\r\n" on standard output and exit
// status 255.
#pragma once

#include <cstdint>

namespace plat::bgi {

constexpr int width = 640;
constexpr int height = 480;
constexpr int vram_row = 80;  // bytes a screen row in display memory

// The raster itself, row-major, one byte a pixel. Exposed for the inline
// pixel operations and the screen view; programs use the operations.
struct raster_state {
    uint8_t px[height][width];
    bool graphics = false;
    uint8_t color = 15;
    int cx = 0, cy = 0;  // current position
};
extern raster_state screen;

[[noreturn]] void not_in_graphics();

constexpr int DETECT = 0;
constexpr int VGA = 9;
constexpr int VGAHI = 2;

void registerbgidriver();
void detectgraph(int* driver, int* mode);
// Enters graphics mode: every pixel 0, colour 15, position (0, 0).
void initgraph(int* driver, int* mode, const char* path);
void closegraph();
bool in_graphics();
void cleardevice();

// Colour at (x, y); 0 for anything outside the raster. Coordinates are taken
// as 16-bit values, so -1 arrives as 65535 and reads 0.
inline int getpixel(int x, int y) {
    if (!screen.graphics) not_in_graphics();
    unsigned ux = static_cast<uint16_t>(x), uy = static_cast<uint16_t>(y);
    if (ux >= static_cast<unsigned>(width) || uy >= static_cast<unsigned>(height)) return 0;
    return screen.px[uy][ux];
}
// Sets (x, y) to `color`; ignored outside the raster.
inline void putpixel(int x, int y, int color) {
    if (!screen.graphics) not_in_graphics();
    unsigned ux = static_cast<uint16_t>(x), uy = static_cast<uint16_t>(y);
    if (ux >= static_cast<unsigned>(width) || uy >= static_cast<unsigned>(height)) return;
    screen.px[uy][ux] = static_cast<uint8_t>(color & 15);
}
void setcolor(int color);
void moveto(int x, int y);
// A one-pixel line in the drawing colour from the current position to
// (x, y), both ends included; (x, y) becomes the current position.
void lineto(int x, int y);

// Writes one byte of the 16-colour display memory at `offset` (taken modulo
// 65536): 8 pixels of screen row offset / 80, most significant bit
// leftmost, a 1 bit colour 15, a 0 bit colour 0. Rows 480 and beyond are
// kept in memory but not shown.
void vram_write(uint32_t offset, uint8_t byte);

// Saves the raster as a PNG image (colours in the 16-colour palette).
bool save_png(const char* name);

// Hook for the live terminal view: called by initgraph, closegraph and
// wherever a program wants the view refreshed (a viewer waiting for a key).
void refresh_view(bool force);
// Leaves the terminal view, if one is shown (program end, signals).
void leave_view();

}  // namespace plat::bgi
