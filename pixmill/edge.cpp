// Window filters on the screen raster: outlines (edge) and hatch rows
// (hatch). Both leave the pixels to be traced at 15 and turn the rest of the
// ink to 3. The window may reach past the raster only with settings outside
// the dialogue's limits; there, as with single pixel reads and writes, the
// outside reads 0 and takes no writes.
#include "pixmill/job.h"
#include "platform/raster.h"

namespace pixmill {

namespace {

namespace bgi = plat::bgi;

// Width and height of the part of a W x H window that lies on the raster;
// checks graphics mode as the first pixel operation would.
bool on_raster(int w, int h, int& cw, int& ch) {
    if (w <= 0 || h <= 0) return false;
    if (!bgi::screen.graphics) bgi::not_in_graphics();
    cw = w < bgi::width ? w : bgi::width;
    ch = h < bgi::height ? h : bgi::height;
    return true;
}

void ink_to_3(int cw, int ch) {
    for (int j = 0; j < ch; ++j) {
        uint8_t* p = bgi::screen.px[j];
        for (int i = 0; i < cw; ++i)
            if (p[i] == 15) p[i] = 3;
    }
}

}  // namespace

void edge(int16_t W, int16_t H) {
    int cw, ch;
    if (!on_raster(W, H, cw, ch)) return;
    ink_to_3(cw, ch);
    // Pairs along each row, left to right, each seeing the result of the
    // pair before it. A pair reaching past the raster sees 0 on the right.
    for (int j = 0; j < ch; ++j) {
        uint8_t* p = bgi::screen.px[j];
        for (int i = 0; i + 1 < W && i < cw; ++i) {
            uint8_t p0 = p[i], p1 = i + 1 < cw ? p[i + 1] : 0;
            if (p0 == 0 && p1 == 3)
                p[i + 1] = 15;
            else if (p0 == 3 && p1 == 0)
                p[i] = 15;
        }
    }
    // Pairs down each column, top to bottom. Columns do not touch one
    // another, so going row by row across all of them gives the same result.
    for (int j = 0; j + 1 < H && j < ch; ++j) {
        uint8_t* p = bgi::screen.px[j];
        uint8_t* q = j + 1 < ch ? bgi::screen.px[j + 1] : nullptr;
        for (int i = 0; i < cw; ++i) {
            uint8_t p0 = p[i], p1 = q ? q[i] : 0;
            if (p0 == 0 && p1 == 3)
                q[i] = 15;
            else if (p0 == 3 && p1 == 0)
                p[i] = 15;
        }
    }
}

void hatch(int16_t W, int16_t H, int16_t N) {
    int cw, ch;
    if (!on_raster(W, H, cw, ch)) return;
    ink_to_3(cw, ch);
    // A step of 0 or less (only a hand-edited settings file gives one) has
    // no hatch rows: it would divide by zero or never end.
    if (job.htcstp <= 0) return;
    // The product wraps as a 16-bit signed number; the remainder keeps its
    // sign, so a negative start skips the rows before row 0.
    int s = static_cast<int16_t>(N * H) % job.htcstp;
    for (int j = s; j < ch; j += job.htcstp) {
        if (j < 0) continue;
        uint8_t* p = bgi::screen.px[j];
        for (int i = 0; i < cw; ++i)
            if (p[i] == 3) p[i] = 15;
    }
}

}  // namespace pixmill
