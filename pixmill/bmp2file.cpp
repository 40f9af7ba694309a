// Pass 1: the source picture's pixel data becomes the working bitmap
// "bitmap.000", one bit a pixel, a set bit for each pixel to be engraved,
// and the window grid is worked out.
#include "pixmill/bmp2file.h"

#include <cstring>
#include <vector>

#include "pixmill/messages.h"
#include "platform/console.h"

namespace pixmill {

namespace {

[[noreturn]] void bitmap_failed(plat::raw_writer& w, working_files& work, const char* bitmap) {
    w.close();
    work.remove(bitmap);
    fail(msg::temp_open);
}

}  // namespace

grid bmp2file(plat::raw_reader& pic, const picture_header& h, const settings& s, working_files& work,
              const char* bitmap) {
    plat::raw_writer w;
    if (!work.create(w, bitmap)) fail(msg::temp_open);
    grid g;
    g.XREAL = h.width;
    g.YMAX = h.height;
    pic.seek(h.data);

    // Stepping up to a multiple of 32 in 16 bits: a width above 65504 wraps
    // to 0, as the stepping loop would.
    g.XMAX = static_cast<uint16_t>((g.XREAL + 31u) & ~31u);
    g.XINT = static_cast<uint16_t>(g.XMAX / s.XDIV);
    g.XMOD = static_cast<uint16_t>(g.XMAX % s.XDIV);
    g.YINT = static_cast<uint16_t>(g.YMAX / s.YDIV);
    g.YMOD = static_cast<uint16_t>(g.YMAX % s.YDIV);

    plat::print("x=%u y=%u\n", g.XREAL, g.YMAX);
    announce("Pass 1\n");

    const uint8_t mask = s.inverse() ? 255 : 0;
    const size_t row_bytes = g.XMAX / 8u;
    // The incomplete last byte is dropped (and nothing is kept of a width
    // whose padding wrapped to 0).
    const size_t kept = g.XREAL / 8u < row_bytes ? g.XREAL / 8u : row_bytes;
    std::vector<uint8_t> row(row_bytes);
    for (unsigned r = 0; r < g.YMAX; ++r) {
        size_t got = pic.read(row.data(), row_bytes);
        // Bytes past the end of the source count as 255 before inverting.
        if (got < row_bytes) std::memset(row.data() + got, 255, row_bytes - got);
        for (size_t k = 0; k < kept; ++k) row[k] = static_cast<uint8_t>(row[k] ^ 255 ^ mask);
        if (kept < row_bytes) std::memset(row.data() + kept, 0, row_bytes - kept);
        w.write(row.data(), row_bytes);
        if (w.failed()) bitmap_failed(w, work, bitmap);
    }
    if (!w.close()) bitmap_failed(w, work, bitmap);
    return g;
}

}  // namespace pixmill
