// Debug viewers on the graphics screen: mdebug draws the pen-down paths of
// "swp2.000", mdebug1 shows "bitmap.000" through the display memory view.
// They run only when PIXMILL_DEBUG asks for them; each time one waits for
// its key the screen is also saved as "screen.png".
#include <cstdlib>
#include <cstring>

#include "pixmill/job.h"
#include "platform/console.h"
#include "platform/raster.h"

namespace pixmill {

namespace {

namespace bgi = plat::bgi;

void start_graphics() {
    int driver = bgi::DETECT, mode = 0;
    bgi::initgraph(&driver, &mode, "");
}

void wait_key() {
    bgi::refresh_view(true);
    if (!bgi::save_png("screen.png")) {
        plat::out(msg::temp_open);
        plat::quit(1);
    }
    plat::getch();
}

// BGI coordinates are 16-bit signed: 65535 is -1.
int c16(uint16_t v) { return static_cast<int16_t>(v); }

}  // namespace

void mdebug() {
    plat::out("\a");
    wait_key();
    start_graphics();
    job.vp.open("swp2.000");
    job.UD = 1;
    uint16_t x = 0, y = 0;
    for (;;) {
        int16_t r = rowin(&x, &y);
        if (r < 0) break;
        // Row 0 of the working bitmap is drawn at the bottom.
        int sx = c16(x), sy = c16(static_cast<uint16_t>(job.YMAX - y));
        if (r == 1) {
            if (job.UD == 1) bgi::putpixel(sx, sy, 15);
            continue;
        }
        // A point, or a "Q" line, which repeats the last point read.
        if (job.UD == 1) {
            bgi::lineto(sx, sy);
            bgi::putpixel(sx, sy, 15);
        } else {
            bgi::moveto(sx, sy);
        }
    }
    wait_key();
}

void mdebug1() {
    start_graphics();
    // Raw bytes: a text stream would drop the bitmap's 0x0D bytes and stop
    // at its first 0x1A.
    job.bp.open("bitmap.000");
    const unsigned row_bytes = job.XMAX / 8u;
    for (unsigned y = 0; y < job.YMAX; ++y) {
        for (unsigned x = 0; x < row_bytes; ++x) {
            int c = job.bp.get();
            if (c < 0) break;
            // 80 bytes a screen row; offsets wrap at 64 KiB.
            bgi::vram_write(static_cast<uint16_t>(y * 80u + x), static_cast<uint8_t>(c));
        }
    }
    plat::out("\a");
    wait_key();
    bgi::closegraph();
}

void debug_after(int pass) {
    const char* v = std::getenv("PIXMILL_DEBUG");
    if (!v) return;
    bool all = std::strcmp(v, "all") == 0;
    if (pass == 1 && (all || std::strcmp(v, "bitmap") == 0)) mdebug1();
    if (pass == 5 && (all || std::strcmp(v, "strokes") == 0)) mdebug();
}

}  // namespace pixmill
