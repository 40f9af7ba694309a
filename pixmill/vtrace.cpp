// Pass 2: the working bitmap is shown window by window on the screen raster
// and every ink pixel (colour 15) is consumed by contour walks, written to
// the stroke file "swp.000". The raster is the only pixel store: a traced
// pixel is painted 3, so the tracer's drawing is also its visited map.
//
// A walk ends when no neighbour is left; every ink pixel still inside the
// bounding box of its steps then starts a nested walk, depth first. Nesting
// is as deep as the contours lying one inside the box of another, so the
// nested walks run on an explicit stack in the order the recursion gives.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pixmill/digits.h"
#include "pixmill/job.h"
#include "platform/console.h"
#include "platform/raster.h"

namespace pixmill {

namespace {

namespace bgi = plat::bgi;

plat::text_writer* sw = nullptr;  // "swp.000" while the pass runs

// Column by column, the rows whose pixel is 15, in words of 64 rows: the
// box sweeps find the next ink pixel of a column without reading every
// pixel of their boxes again and again. A word is read from the raster when
// a sweep first needs it and kept up to date by the walks from then on, so
// it always tells what the raster holds: while a window is traced the
// tracer is the only writer, and it only ever turns 15 into 3.
constexpr int col_words = (bgi::height + 63) / 64;
uint64_t ink_rows[bgi::width][col_words];
uint8_t ink_built[bgi::width];  // bit w: word w of the column is read

void forget_window() { std::memset(ink_built, 0, sizeof ink_built); }

uint64_t ink_word(int k, int w) {
    if (!(ink_built[k] >> w & 1)) {
        uint64_t bits = 0;
        int last = std::min(64, bgi::height - 64 * w);
        const uint8_t* p = &bgi::screen.px[64 * w][k];
        for (int r = 0; r < last; ++r, p += bgi::width) bits |= uint64_t{*p == 15} << r;
        ink_rows[k][w] = bits;
        ink_built[k] = static_cast<uint8_t>(ink_built[k] | 1u << w);
    }
    return ink_rows[k][w];
}

void mark(unsigned i, unsigned j) {
    if (i < static_cast<unsigned>(bgi::width) && j < static_cast<unsigned>(bgi::height))
        ink_rows[i][j >> 6] &= ~(uint64_t{ink_built[i] >> (j >> 6) & 1u} << (j & 63));
}

// The first row from l to last (inclusive) of column k holding 15, or -1.
int next_ink(int k, int l, int last) {
    if (l > last) return -1;
    int w = l >> 6;
    uint64_t bits = ink_word(k, w) & (~uint64_t{0} << (l & 63));
    for (;;) {
        if (bits) {
            int r = (w << 6) + __builtin_ctzll(bits);
            return r <= last ? r : -1;
        }
        if (++w >= col_words || (w << 6) > last) return -1;
        bits = ink_word(k, w);
    }
}

// The same right-aligned in a field of 4 ("%4u").
inline uint8_t* put_u16_4(uint8_t* o, unsigned v) {
    if (v < 1000) *o++ = ' ';
    if (v < 100) *o++ = ' ';
    if (v < 10) *o++ = ' ';
    return put_u16(o, v);
}

// A point line, "%u %u\n", CR LF on disk.
void put_point(uint16_t x, uint16_t y) {
    uint8_t* b = sw->reserve(16);
    uint8_t* o = put_u16(b, x);
    *o++ = ' ';
    o = put_u16(o, y);
    *o++ = '\r';
    *o++ = '\n';
    sw->commit(static_cast<size_t>(o - b));
}

// The first point of a stroke found by the window scan.
void put_point4(uint16_t x, uint16_t y) {
    uint8_t* b = sw->reserve(16);
    uint8_t* o = put_u16_4(b, x);
    *o++ = ' ';
    o = put_u16_4(o, y);
    *o++ = '\r';
    *o++ = '\n';
    sw->commit(static_cast<size_t>(o - b));
}

void pen(char c, int16_t ud) {
    sw->put(c);
    sw->put('\n');
    job.UD = ud;
}

// Bitmap coordinates of a window position: 16-bit, wrapping.
uint16_t col_of(int i) { return static_cast<uint16_t>(i + job.XDIV * job.X); }
uint16_t row_of(int j) { return static_cast<uint16_t>(j + job.YDIV * job.Y); }

constexpr int step_x[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int step_y[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int step_off[8] = {1, bgi::width + 1, bgi::width, bgi::width - 1, -1, -bgi::width - 1, -bgi::width,
                             -bgi::width + 1};

int16_t od = 0;  // direction of the last step; one for all nesting levels

// A pixel read: outside the raster (negative coordinates arrive as 65535)
// it is background.
inline int pixel(unsigned i, unsigned j) {
    return i < static_cast<unsigned>(bgi::width) && j < static_cast<unsigned>(bgi::height)
               ? bgi::screen.px[j][i]
               : 0;
}

struct box {
    int xmin, xmax, ymin, ymax;
};

// One contour walk from (x, y), its points written as it goes; returns the
// bounding box of its steps (empty when it made none).
box walk(int x, int y) {
    box b{65535, 0, 65535, 0};
    bgi::putpixel(x, y, 3);
    mark(static_cast<unsigned>(x), static_cast<unsigned>(y));
    bgi::refresh_view(false);  // the terminal view redraws a few times a second
    od = 0;
    unsigned i = static_cast<unsigned>(x), j = static_cast<unsigned>(y);
    for (;;) {
        // After an overrun the screen is closed: this read is the failure.
        if (!bgi::screen.graphics) bgi::not_in_graphics();
        int d = -1;
        if (i - 1 < bgi::width - 2u && j - 1 < bgi::height - 2u) {
            // All eight neighbours on the raster: read them in place, one
            // bit a direction, and take the first in the probe order from
            // the bits turned round to start at od + 7: no branch per
            // neighbour, which the ink of a dithered picture would make
            // unpredictable.
            const uint8_t* at = &bgi::screen.px[j][i];
            unsigned m = 0;
            for (int t = 0; t < 8; ++t) m |= static_cast<unsigned>(at[step_off[t]] == 15) << t;
            unsigned first = static_cast<unsigned>(od + 7) & 7u;
            unsigned turned = ((m >> first) | (m << (8 - first))) & 0xFFu;
            if (turned) d = static_cast<int>((static_cast<unsigned>(__builtin_ctz(turned)) + first) & 7u);
        } else {
            for (int n = 0; n < 8; ++n) {
                int t = (od + 7 + n) & 7;
                if (pixel(static_cast<uint16_t>(i + step_x[t]), static_cast<uint16_t>(j + step_y[t])) == 15) {
                    d = t;
                    break;
                }
            }
        }
        if (d < 0) break;
        unsigned ni = static_cast<uint16_t>(i + step_x[d]), nj = static_cast<uint16_t>(j + step_y[d]);
        // lineto to an 8-neighbour paints just that pixel.
        bgi::screen.px[nj][ni] = bgi::screen.color;
        bgi::screen.cx = static_cast<int>(ni);
        bgi::screen.cy = static_cast<int>(nj);
        mark(ni, nj);
        od = static_cast<int16_t>(d);
        i = ni;
        j = nj;
        int ii = static_cast<int>(i), jj = static_cast<int>(j);
        if (ii < b.xmin) b.xmin = ii;
        if (ii > b.xmax) b.xmax = ii;
        if (b.xmax > job.XREAL) {
            bgi::closegraph();
            plat::out(msg::overrun);
        }
        if (jj < b.ymin) b.ymin = jj;
        if (jj > b.ymax) b.ymax = jj;
        if (b.ymax > job.YMAX) b.ymax = job.YMAX;
        put_point(col_of(ii), row_of(jj));
    }
    if (job.UD == 1) pen('U', 0);
    return b;
}

// A box being swept: (k, l) is the next position to look at.
struct sweep {
    box b;
    int k, l;
};
std::vector<sweep> stack;

[[noreturn]] void stroke_file_failed(plat::text_writer& w) {
    if (bgi::in_graphics()) bgi::closegraph();
    w.close();
    plat::remove_file("swp.000");
    plat::out(msg::temp_open);
    plat::quit(1);
}

void scan_window(int w, int h) {
    int cw = w < bgi::width ? w : bgi::width;
    int ch = h < bgi::height ? h : bgi::height;
    if (cw <= 0 || ch <= 0) return;
    forget_window();
    for (int j = 0; j < ch; ++j) {
        const uint8_t* row = bgi::screen.px[j];
        for (int i = 0; i < cw; ++i) {
            // Walks only paint 15 over, so the rest of the row can be
            // searched at once.
            const void* hit = std::memchr(row + i, 15, static_cast<size_t>(cw - i));
            if (!hit) break;
            i = static_cast<int>(static_cast<const uint8_t*>(hit) - row);
            put_point4(col_of(i), row_of(j));
            if (job.UD == 0) pen('D', 1);
            bgi::moveto(i, j);
            retrace(static_cast<uint16_t>(i), static_cast<uint16_t>(j));
            if (job.UD == 1) pen('U', 0);
        }
    }
}

template <class Filter>
void window_loop(plat::text_writer& w, Filter filter) {
    for (unsigned y = 0; y <= job.YINT; ++y) {
        job.Y = static_cast<uint16_t>(y);
        for (unsigned x = 0; x <= job.XINT; ++x) {
            job.X = static_cast<uint16_t>(x);
            uint16_t ww = x < job.XINT ? job.XDIV : job.XMOD;
            uint16_t hh = y < job.YINT ? job.YDIV : job.YMOD;
            bmp2disp(ww, hh);
            filter(static_cast<int16_t>(ww), static_cast<int16_t>(hh));
            bgi::refresh_view(false);
            scan_window(ww, hh);
            if (w.failed()) stroke_file_failed(w);
        }
    }
}

bool is_edge() { return job.EDGE == 'E' || job.EDGE == 'e'; }
bool is_hatch() { return job.HATCH == 'H' || job.HATCH == 'h'; }

}  // namespace

void retrace(uint16_t x, uint16_t y) {
    stack.clear();
    stack.push_back({walk(x, y), 0, 0});
    stack.back().k = stack.back().b.xmin;
    stack.back().l = stack.back().b.ymin;
    while (!stack.empty()) {
        sweep& s = stack.back();
        int found = -1;
        for (; s.k <= s.b.xmax; ++s.k, s.l = s.b.ymin) {
            found = next_ink(s.k, s.l, s.b.ymax);
            if (found >= 0) break;
        }
        if (found < 0) {
            stack.pop_back();
            // Back in the enclosing sweep, after its nested walk.
            if (!stack.empty() && job.UD == 1) pen('U', 0);
            continue;
        }
        int k = s.k;
        s.l = found + 1;
        put_point(col_of(k), row_of(found));
        if (job.UD == 0) pen('D', 1);
        bgi::moveto(k, found);
        box b = walk(k, found);  // invalidates s
        stack.push_back({b, b.xmin, b.ymin});
    }
}

void trace() {
    plat::out("Pass 2\n");
    INITGRAPH();
    bgi::setcolor(3);
    job.UD = 1;
    plat::text_writer w;
    sw = &w;
    if (!w.create("swp.000") || !job.bp.open("bitmap.000")) stroke_file_failed(w);
    if (job.UD == 1) pen('U', 0);

    if (is_edge())
        window_loop(w, [](int16_t ww, int16_t hh) { edge(ww, hh); });
    else
        window_loop(w, [](int16_t, int16_t) {});

    if (is_edge() && is_hatch()) {
        job.bp.seek(0);
        sw->put('Q');
        sw->put('\n');
        if (job.UD == 1) pen('U', 0);
        window_loop(w, [](int16_t ww, int16_t hh) { hatch(ww, hh, static_cast<int16_t>(job.YINT)); });
    }

    bgi::closegraph();
    job.bp.close();
    if (!w.close()) stroke_file_failed(w);
    sw = nullptr;
    plat::remove_file("bitmap.000");
}

}  // namespace pixmill
