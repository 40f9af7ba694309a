// Window filters on the screen raster: outlines (edge) and hatch rows
// (hatch). Both leave the pixels to be traced at 15 and turn the rest of the
// ink to 3. The window may reach past the raster only with settings outside
// the dialogue's limits; there, as with single pixel reads and writes, the
// outside reads 0 and takes no writes.
#include <cstring>

#include "pixmill/window.h"
#include "platform/raster.h"

namespace pixmill {

namespace {

namespace bgi = plat::bgi;

// Width and height of the part of a W x H window that lies on the raster;
// checks graphics mode as the first pixel operation would.
bool on_raster(int w, int h, int& cw, int& ch) {
    if (w <= 0 || h <= 0) return false;
    cw = w < bgi::width ? w : bgi::width;
    ch = h < bgi::height ? h : bgi::height;
    return true;
}

uint64_t word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The high bit of each byte of x that is 0 (exact: no carry crosses bytes).
uint64_t zero_bytes(uint64_t x) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & low7) + low7) | x) & 0x8080808080808080ull;
}

void ink_to_3(raster px, int cw, int ch) {
    for (int j = 0; j < ch; ++j) {
        uint8_t* p = px[j];
        for (int i = 0; i < cw; ++i)
            if (p[i] == 15) p[i] = 3;
    }
}

}  // namespace

void edge(int16_t W, int16_t H) {
    if (W > 0 && H > 0 && !bgi::screen.graphics) bgi::not_in_graphics();
    edge(bgi::screen.px, W, H);
}

void hatch(int16_t W, int16_t H, int16_t N, int16_t step) {
    if (W > 0 && H > 0 && !bgi::screen.graphics) bgi::not_in_graphics();
    hatch(bgi::screen.px, W, H, N, step);
}

void edge(raster px, int16_t W, int16_t H) {
    int cw, ch;
    if (!on_raster(W, H, cw, ch)) return;
    // The two sweeps of pixel pairs (along the rows, then down the columns,
    // each pair seeing the result of the one before) leave a picture pixel
    // at 15 exactly when one of its four direct neighbours inside the window
    // is background, and at 3 otherwise: background never changes, and a
    // pair only ever turns 3 into 15. So each pixel is worked out at once
    // from its neighbours. A neighbour inside the window but past the
    // raster reads 0, as a single pixel read there would.
    // Rows are worked from copies, so that the loop sees no dependence
    // between a pixel written and its neighbour read.
    uint8_t rows[3][bgi::width + 16] = {};
    uint8_t* above = rows[0];
    uint8_t* cur = rows[1];
    uint8_t* below = rows[2];
    // Outside the window nothing counts as background: 1 is neither 0 nor
    // ink. Inside the window but past the raster everything reads 0.
    auto load = [&](uint8_t* dst, int j) {
        dst[0] = 1;
        if (j < 0 || j >= H) {
            std::memset(dst + 1, 1, bgi::width + 1);
            return;
        }
        if (j < ch)
            std::memcpy(dst + 1, px[j], static_cast<size_t>(cw));
        else
            std::memset(dst + 1, 0, static_cast<size_t>(cw));
        dst[cw + 1] = cw < W ? 0 : 1;
    };
    load(above, -1);
    load(cur, 0);
    for (int j = 0; j < ch; ++j) {
        load(below, j + 1);
        uint8_t* p = px[j];
        int i = 0;
        // Eight pixels at a time, each byte on its own.
        for (; i + 8 <= cw; i += 8) {
            uint64_t v = word(cur + i + 1);
            uint64_t open = zero_bytes(word(cur + i)) | zero_bytes(word(cur + i + 2)) |
                            zero_bytes(word(above + i + 1)) | zero_bytes(word(below + i + 1));
            uint64_t inked = zero_bytes(v ^ 0x0303030303030303ull) | zero_bytes(v ^ 0x0F0F0F0F0F0F0F0Full);
            uint64_t ink_mask = (inked >> 7) * 0xFF;
            uint64_t to = 0x0303030303030303ull | (0x0C0C0C0C0C0C0C0Cull & ((open >> 7) * 0xFF));
            uint64_t r = (v & ~ink_mask) | (to & ink_mask);
            std::memcpy(p + i, &r, 8);
        }
        for (; i < cw; ++i) {
            unsigned v = cur[i + 1];
            unsigned inked = (v == 3) | (v == 15);
            unsigned open = (cur[i] == 0) | (cur[i + 2] == 0) | (above[i + 1] == 0) | (below[i + 1] == 0);
            // Ink becomes 3 or 15, anything else stays.
            p[i] = static_cast<uint8_t>(v ^ ((v ^ (3 + 12 * open)) & (0u - inked)));
        }
        uint8_t* t = above;
        above = cur;
        cur = below;
        below = t;
    }
}

void hatch(raster px, int16_t W, int16_t H, int16_t N, int16_t step) {
    int cw, ch;
    if (!on_raster(W, H, cw, ch)) return;
    ink_to_3(px, cw, ch);
    // A step of 0 or less (only a hand-edited settings file gives one) has
    // no hatch rows: it would divide by zero or never end.
    if (step <= 0) return;
    // The product wraps as a 16-bit signed number; the remainder keeps its
    // sign, so a negative start skips the rows before row 0.
    int s = static_cast<int16_t>(N * H) % step;
    for (int j = s; j < ch; j += step) {
        if (j < 0) continue;
        uint8_t* p = px[j];
        for (int i = 0; i < cw; ++i)
            if (p[i] == 3) p[i] = 15;
    }
}

}  // namespace pixmill
