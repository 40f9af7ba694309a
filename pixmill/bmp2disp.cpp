// Drawing the current window of the working bitmap at the top-left corner
// of the cleared screen, ink as colour 15.
#include <algorithm>
#include <cstring>

#include "pixmill/window.h"
#include "platform/raster.h"

namespace pixmill {

namespace {

// The 8 pixels of each byte value, most significant bit leftmost.
struct byte_pixels {
    uint8_t px[256][8];
    byte_pixels() {
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 8; ++k) px[b][k] = (b & (0x80 >> k)) ? 15 : 0;
    }
};
const byte_pixels expand;

}  // namespace

namespace {

// `fetch(off, dst, n)` puts up to n bytes of the working bitmap from byte
// `off` in dst and returns their number (fewer at its end).
template <class Fetch>
void draw(raster px, Fetch fetch, const grid& g, const settings& s, const window& win) {
    namespace bgi = plat::bgi;
    const uint16_t w = win.w, h = win.h;
    const unsigned nbytes = w / 8u;
    // Column offset of the window: a 16-bit product, as the grid is 16-bit.
    const uint32_t col = static_cast<uint16_t>(win.X * s.XDIV) / 8u;
    // Only what lies on the raster is drawn; wider or taller windows lose
    // their outside part, as pixel writes there are ignored.
    const unsigned shown_bytes = nbytes < bgi::width / 8u ? nbytes : bgi::width / 8u;
    const unsigned rows = h < bgi::height ? h : bgi::height;
    uint8_t bytes[bgi::width / 8];
    for (unsigned i = 0; i < rows; ++i) {
        uint16_t r = static_cast<uint16_t>(win.Y * s.YDIV + i);
        uint32_t off = static_cast<uint32_t>(r) * g.XMAX / 8u + col;
        size_t got = fetch(off, bytes, shown_bytes);
        uint8_t* row = px[i];
        // Bytes past the end of the file leave their pixels at 0.
        for (size_t k = 0; k < got; ++k) std::memcpy(row + 8 * k, expand.px[bytes[k]], 8);
    }
}

auto from_file(plat::raw_reader& bitmap) {
    return [&bitmap](uint32_t off, uint8_t* dst, size_t n) -> size_t {
        return bitmap.seek(off) ? bitmap.read(dst, n) : 0;
    };
}

auto from_memory(const bitmap_image& bitmap) {
    return [&bitmap](uint32_t off, uint8_t* dst, size_t n) -> size_t {
        if (off >= bitmap.size) return 0;
        size_t k = std::min(n, bitmap.size - off);
        std::memcpy(dst, bitmap.data + off, k);
        return k;
    };
}

void clear(raster px, int dirty_w, int dirty_h) {
    for (int j = 0; j < dirty_h; ++j) std::memset(px[j], 0, static_cast<size_t>(dirty_w));
}

}  // namespace

void bmp2disp(plat::raw_reader& bitmap, const grid& g, const settings& s, const window& win) {
    plat::bgi::cleardevice();
    draw(plat::bgi::screen.px, from_file(bitmap), g, s, win);
}

void bmp2disp(raster px, int dirty_w, int dirty_h, plat::raw_reader& bitmap, const grid& g, const settings& s,
              const window& win) {
    clear(px, dirty_w, dirty_h);
    draw(px, from_file(bitmap), g, s, win);
}

void bmp2disp(raster px, int dirty_w, int dirty_h, const bitmap_image& bitmap, const grid& g, const settings& s,
              const window& win) {
    clear(px, dirty_w, dirty_h);
    draw(px, from_memory(bitmap), g, s, win);
}

}  // namespace pixmill
