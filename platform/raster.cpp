#include "platform/raster.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console.h"

namespace plat::bgi {

raster_state screen;

namespace {
// The 16-colour display memory behind the view; rows 480 and beyond are
// kept but not shown.
uint8_t vram[65536];

// The standard 16-colour palette (R, G, B).
constexpr uint8_t palette[16][3] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255},
};
}  // namespace

[[noreturn]] void not_in_graphics() {
    plat::out("\r\nBGI Error: Not in graphics mode\r\n\r\n");
    plat::quit(255);
}

void registerbgidriver() {}

void detectgraph(int* driver, int* mode) {
    if (driver) *driver = VGA;
    if (mode) *mode = VGAHI;
}

void initgraph(int* driver, int* mode, const char*) {
    if (driver && *driver == DETECT) detectgraph(driver, mode);
    std::memset(screen.px, 0, sizeof screen.px);
    std::memset(vram, 0, sizeof vram);
    screen.graphics = true;
    screen.color = 15;
    screen.cx = screen.cy = 0;
    refresh_view(true);
}

void closegraph() {
    if (screen.graphics) refresh_view(true);
    screen.graphics = false;
    leave_view();
}

bool in_graphics() { return screen.graphics; }

void cleardevice() {
    if (!screen.graphics) not_in_graphics();
    std::memset(screen.px, 0, sizeof screen.px);
    screen.cx = screen.cy = 0;
}

void setcolor(int color) {
    if (!screen.graphics) not_in_graphics();
    screen.color = static_cast<uint8_t>(color & 15);
}

void moveto(int x, int y) {
    if (!screen.graphics) not_in_graphics();
    screen.cx = x;
    screen.cy = y;
}

void lineto(int x, int y) {
    if (!screen.graphics) not_in_graphics();
    int x0 = screen.cx, y0 = screen.cy;
    int dx = std::abs(x - x0), dy = -std::abs(y - y0);
    int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        putpixel(x0, y0, screen.color);
        if (x0 == x && y0 == y) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    screen.cx = x;
    screen.cy = y;
}

void vram_write(uint32_t offset, uint8_t byte) {
    if (!screen.graphics) not_in_graphics();
    offset &= 0xFFFF;
    vram[offset] = byte;
    unsigned row = offset / vram_row, col = (offset % vram_row) * 8;
    if (row >= static_cast<unsigned>(height)) return;
    for (int b = 0; b < 8; ++b) screen.px[row][col + b] = (byte & (0x80 >> b)) ? 15 : 0;
}

bool save_png(const char* name) {
    FILE* f = std::fopen(name, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    std::vector<uint8_t> row(width * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) std::memcpy(&row[x * 3], palette[screen.px[y][x] & 15], 3);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

}  // namespace plat::bgi
