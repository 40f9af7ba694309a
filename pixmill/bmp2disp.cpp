// Drawing the current window of the working bitmap at the top-left corner
// of the cleared screen, ink as colour 15.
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

void draw(raster px, plat::raw_reader& bitmap, const grid& g, const settings& s, const window& win) {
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
        size_t got = bitmap.seek(off) ? bitmap.read(bytes, shown_bytes) : 0;
        uint8_t* row = px[i];
        // Bytes past the end of the file leave their pixels at 0.
        for (size_t k = 0; k < got; ++k) std::memcpy(row + 8 * k, expand.px[bytes[k]], 8);
    }
}

}  // namespace

void bmp2disp(plat::raw_reader& bitmap, const grid& g, const settings& s, const window& win) {
    plat::bgi::cleardevice();
    draw(plat::bgi::screen.px, bitmap, g, s, win);
}

void bmp2disp(raster px, int dirty_w, int dirty_h, plat::raw_reader& bitmap, const grid& g, const settings& s,
              const window& win) {
    for (int j = 0; j < dirty_h; ++j) std::memset(px[j], 0, static_cast<size_t>(dirty_w));
    draw(px, bitmap, g, s, win);
}

}  // namespace pixmill
