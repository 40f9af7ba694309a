// Pass 1: the source picture's pixel data becomes the working bitmap
// "bitmap.000", one bit a pixel, a set bit for each pixel to be engraved,
// and the window grid is worked out.
#include <cstring>
#include <vector>

#include "pixmill/job.h"
#include "platform/console.h"

namespace pixmill {

namespace {

// A 16-bit little-endian header word at `off`; bytes past the end read 0.
uint16_t header_word(plat::raw_reader& f, uint64_t off) {
    uint8_t b[2] = {0, 0};
    if (f.seek(off)) f.read(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

[[noreturn]] void bitmap_failed(plat::raw_writer& w) {
    w.close();
    plat::remove_file("bitmap.000");
    plat::out(msg::temp_open);
    plat::quit(1);
}

}  // namespace

void bmp2file() {
    plat::raw_writer w;
    if (!w.create("bitmap.000")) {
        plat::out(msg::temp_open);
        plat::quit(1);
    }
    uint16_t data = header_word(job.fp, 10);
    job.XREAL = header_word(job.fp, 18);
    job.YMAX = header_word(job.fp, 22);
    job.fp.seek(data);

    // Stepping up to a multiple of 32 in 16 bits: a width above 65504 wraps
    // to 0, as the stepping loop would.
    job.XMAX = static_cast<uint16_t>((job.XREAL + 31u) & ~31u);
    job.XINT = static_cast<uint16_t>(job.XMAX / job.XDIV);
    job.XMOD = static_cast<uint16_t>(job.XMAX % job.XDIV);
    job.YINT = static_cast<uint16_t>(job.YMAX / job.YDIV);
    job.YMOD = static_cast<uint16_t>(job.YMAX % job.YDIV);

    plat::print("x=%u y=%u\n", job.XREAL, job.YMAX);
    plat::out("Pass 1\n");

    const uint8_t mask = (job.INVERZ == 'I' || job.INVERZ == 'i') ? 255 : 0;
    const size_t row_bytes = job.XMAX / 8u;
    // The incomplete last byte is dropped (and nothing is kept of a width
    // whose padding wrapped to 0).
    const size_t kept = job.XREAL / 8u < row_bytes ? job.XREAL / 8u : row_bytes;
    std::vector<uint8_t> row(row_bytes);
    for (unsigned r = 0; r < job.YMAX; ++r) {
        size_t got = job.fp.read(row.data(), row_bytes);
        // Bytes past the end of the source count as 255 before inverting.
        if (got < row_bytes) std::memset(row.data() + got, 255, row_bytes - got);
        for (size_t k = 0; k < kept; ++k) row[k] = static_cast<uint8_t>(row[k] ^ 255 ^ mask);
        if (kept < row_bytes) std::memset(row.data() + kept, 0, row_bytes - kept);
        w.write(row.data(), row_bytes);
        if (w.failed()) bitmap_failed(w);
    }
    if (!w.close()) bitmap_failed(w);
}

}  // namespace pixmill
