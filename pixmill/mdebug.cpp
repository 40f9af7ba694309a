// Debug viewers on the graphics screen: mdebug draws the pen-down paths of
// "swp2.000", mdebug1 shows "bitmap.000" through the display memory view.
// They run only when PIXMILL_DEBUG asks for them; each time one waits for
// its key the screen is also saved as "screen.png".
#include "pixmill/mdebug.h"

#include <cstdlib>
#include <cstring>

#include "pixmill/messages.h"
#include "pixmill/strokes.h"
#include "platform/console.h"
#include "platform/raster.h"

namespace pixmill {

namespace {

namespace bgi = plat::bgi;

void start_graphics() {
    int driver = bgi::DETECT, mode = 0;
    bgi::initgraph(&driver, &mode, "");
}

void wait_key(const char* screen) {
    bgi::refresh_view(true);
    if (!bgi::save_png(screen)) fail(msg::temp_open);
    plat::getch();
}

// BGI coordinates are 16-bit signed: 65535 is -1.
int c16(uint16_t v) { return static_cast<int16_t>(v); }

}  // namespace

void mdebug(const grid& g, const viewer_files& f) {
    plat::out("\a");
    wait_key(f.screen);
    start_graphics();
    stroke_reader rd(1);
    rd.open(f.strokes);
    uint16_t x = 0, y = 0;
    for (;;) {
        int16_t r = rd.next(&x, &y);
        if (r == stroke_reader::end) break;
        // Row 0 of the working bitmap is drawn at the bottom.
        int sx = c16(x), sy = c16(static_cast<uint16_t>(g.YMAX - y));
        if (r == stroke_reader::pen_line) {
            if (rd.pen() == 1) bgi::putpixel(sx, sy, 15);
            continue;
        }
        // A point, or a "Q" line, which repeats the last point read.
        if (rd.pen() == 1) {
            bgi::lineto(sx, sy);
            bgi::putpixel(sx, sy, 15);
        } else {
            bgi::moveto(sx, sy);
        }
    }
    wait_key(f.screen);
}

void mdebug1(const grid& g, const viewer_files& f) {
    start_graphics();
    // Raw bytes: a text stream would drop the bitmap's 0x0D bytes and stop
    // at its first 0x1A.
    plat::raw_reader bitmap;
    bitmap.open(f.bitmap);
    const unsigned row_bytes = g.XMAX / 8u;
    for (unsigned y = 0; y < g.YMAX; ++y) {
        for (unsigned x = 0; x < row_bytes; ++x) {
            int c = bitmap.get();
            if (c < 0) break;
            // 80 bytes a screen row; offsets wrap at 64 KiB.
            bgi::vram_write(static_cast<uint16_t>(y * 80u + x), static_cast<uint8_t>(c));
        }
    }
    plat::out("\a");
    wait_key(f.screen);
    bgi::closegraph();
}

bool debug_wanted(int pass) {
    const char* v = std::getenv("PIXMILL_DEBUG");
    if (!v) return false;
    bool all = std::strcmp(v, "all") == 0;
    if (pass == 1) return all || std::strcmp(v, "bitmap") == 0;
    if (pass == 5) return all || std::strcmp(v, "strokes") == 0;
    return false;
}

void debug_after(int pass, const grid& g, const viewer_files& f) {
    if (pass == 1 && debug_wanted(1)) mdebug1(g, f);
    if (pass == 5 && debug_wanted(5)) mdebug(g, f);
}

}  // namespace pixmill
