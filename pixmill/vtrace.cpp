// Pass 2: the working bitmap is shown window by window on the screen raster
// and every ink pixel (colour 15) is consumed by contour walks, written to
// the stroke file "swp.000". The raster is the only pixel store: a traced
// pixel is painted 3, so the tracer's drawing is also its visited map.
//
// A walk ends when no neighbour is left; every ink pixel still inside the
// bounding box of its steps then starts a nested walk, depth first. Nesting
// is as deep as the contours lying one inside the box of another, so the
// nested walks run on an explicit stack in the order the recursion gives.
#include "pixmill/vtrace.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "pixmill/digits.h"
#include "pixmill/messages.h"
#include "pixmill/window.h"
#include "platform/console.h"
#include "platform/raster.h"

namespace pixmill {

namespace {

namespace bgi = plat::bgi;

constexpr int step_x[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int step_y[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int step_off[8] = {1, bgi::width + 1, bgi::width, bgi::width - 1, -1, -bgi::width - 1, -bgi::width,
                             -bgi::width + 1};

// The same right-aligned in a field of 4 ("%4u").
inline uint8_t* put_u16_4(uint8_t* o, unsigned v) {
    if (v < 1000) *o++ = ' ';
    if (v < 100) *o++ = ' ';
    if (v < 10) *o++ = ' ';
    return put_u16(o, v);
}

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

// The state of pass 2 over its windows.
class tracer {
public:
    tracer(const settings& s, const grid& g, working_files& work, plat::text_writer& sw)
        : s_(s), g_(g), work_(work), sw_(sw) {}

    pen_state UD = 0;  // 1 pen down, 0 pen up

    void pen(char c, int16_t ud) {
        sw_.put(c);
        sw_.put('\n');
        UD = ud;
    }

    // Traces every window of the grid, drawn by `filter` after the bitmap.
    template <class Filter>
    void window_loop(plat::raw_reader& bitmap, Filter filter) {
        for (unsigned y = 0; y <= g_.YINT; ++y) {
            Y_ = static_cast<uint16_t>(y);
            for (unsigned x = 0; x <= g_.XINT; ++x) {
                X_ = static_cast<uint16_t>(x);
                uint16_t ww = x < g_.XINT ? s_.XDIV : g_.XMOD;
                uint16_t hh = y < g_.YINT ? s_.YDIV : g_.YMOD;
                bmp2disp(bitmap, g_, s_, {X_, Y_, ww, hh});
                filter(static_cast<int16_t>(ww), static_cast<int16_t>(hh));
                bgi::refresh_view(false);
                scan_window(ww, hh);
                if (sw_.failed()) stroke_file_failed();
            }
        }
    }

    [[noreturn]] void stroke_file_failed();
    const char* strokes_name = nullptr;

private:
    // Column by column, the rows whose pixel is 15, in words of 64 rows:
    // the box sweeps find the next ink pixel of a column without reading
    // every pixel of their boxes again and again. A word is read from the
    // raster when a sweep first needs it and kept up to date by the walks
    // from then on, so it always tells what the raster holds: while a
    // window is traced the tracer is the only writer, and it only ever
    // turns 15 into 3.
    static constexpr int col_words = (bgi::height + 63) / 64;
    struct ink_map {
        uint64_t rows[bgi::width][col_words];
        uint8_t built[bgi::width];  // bit w: word w of the column is read
    };

    void forget_window() { std::memset(ink_->built, 0, sizeof ink_->built); }

    uint64_t ink_word(int k, int w) {
        if (!(ink_->built[k] >> w & 1)) {
            uint64_t bits = 0;
            int last = std::min(64, bgi::height - 64 * w);
            const uint8_t* p = &bgi::screen.px[64 * w][k];
            for (int r = 0; r < last; ++r, p += bgi::width) bits |= uint64_t{*p == 15} << r;
            ink_->rows[k][w] = bits;
            ink_->built[k] = static_cast<uint8_t>(ink_->built[k] | 1u << w);
        }
        return ink_->rows[k][w];
    }

    void mark(unsigned i, unsigned j) {
        if (i < static_cast<unsigned>(bgi::width) && j < static_cast<unsigned>(bgi::height))
            ink_->rows[i][j >> 6] &= ~(uint64_t{ink_->built[i] >> (j >> 6) & 1u} << (j & 63));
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

    // A point line, "%u %u\n", CR LF on disk.
    void put_point(uint16_t x, uint16_t y) {
        uint8_t* b = sw_.reserve(16);
        uint8_t* o = put_u16(b, x);
        *o++ = ' ';
        o = put_u16(o, y);
        *o++ = '\r';
        *o++ = '\n';
        sw_.commit(static_cast<size_t>(o - b));
    }

    // The first point of a stroke found by the window scan.
    void put_point4(uint16_t x, uint16_t y) {
        uint8_t* b = sw_.reserve(16);
        uint8_t* o = put_u16_4(b, x);
        *o++ = ' ';
        o = put_u16_4(o, y);
        *o++ = '\r';
        *o++ = '\n';
        sw_.commit(static_cast<size_t>(o - b));
    }

    // Bitmap coordinates of a window position: 16-bit, wrapping.
    uint16_t col_of(int i) const { return static_cast<uint16_t>(i + s_.XDIV * X_); }
    uint16_t row_of(int j) const { return static_cast<uint16_t>(j + s_.YDIV * Y_); }

    box walk(int x, int y);
    void retrace(uint16_t x, uint16_t y);
    void scan_window(int w, int h);

    const settings& s_;
    const grid& g_;
    working_files& work_;
    plat::text_writer& sw_;
    uint16_t X_ = 0, Y_ = 0;  // the current window
    int16_t od = 0;  // direction of the last step; one for all nesting levels
    std::unique_ptr<ink_map> ink_ = std::make_unique<ink_map>();

    // A box being swept: (k, l) is the next position to look at.
    struct sweep {
        box b;
        int k, l;
    };
    std::vector<sweep> stack_;
};

// One contour walk from (x, y), its points written as it goes; returns the
// bounding box of its steps (empty when it made none).
box tracer::walk(int x, int y) {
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
        if (b.xmax > g_.XREAL) {
            bgi::closegraph();
            plat::out(plat::format(msg::overrun));
        }
        if (jj < b.ymin) b.ymin = jj;
        if (jj > b.ymax) b.ymax = jj;
        if (b.ymax > g_.YMAX) b.ymax = g_.YMAX;
        put_point(col_of(ii), row_of(jj));
    }
    if (UD == 1) pen('U', 0);
    return b;
}

void tracer::stroke_file_failed() {
    if (bgi::in_graphics()) bgi::closegraph();
    sw_.close();
    work_.remove(strokes_name);
    fail(msg::temp_open);
}

void tracer::scan_window(int w, int h) {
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
            if (UD == 0) pen('D', 1);
            bgi::moveto(i, j);
            retrace(static_cast<uint16_t>(i), static_cast<uint16_t>(j));
            if (UD == 1) pen('U', 0);
        }
    }
}

void tracer::retrace(uint16_t x, uint16_t y) {
    stack_.clear();
    stack_.push_back({walk(x, y), 0, 0});
    stack_.back().k = stack_.back().b.xmin;
    stack_.back().l = stack_.back().b.ymin;
    while (!stack_.empty()) {
        sweep& s = stack_.back();
        int found = -1;
        for (; s.k <= s.b.xmax; ++s.k, s.l = s.b.ymin) {
            found = next_ink(s.k, s.l, s.b.ymax);
            if (found >= 0) break;
        }
        if (found < 0) {
            stack_.pop_back();
            // Back in the enclosing sweep, after its nested walk.
            if (!stack_.empty() && UD == 1) pen('U', 0);
            continue;
        }
        int k = s.k;
        s.l = found + 1;
        put_point(col_of(k), row_of(found));
        if (UD == 0) pen('D', 1);
        bgi::moveto(k, found);
        box b = walk(k, found);  // invalidates s
        stack_.push_back({b, b.xmin, b.ymin});
    }
}

}  // namespace

pen_state trace(const settings& s, const grid& g, working_files& work, const char* bitmap, const char* strokes) {
    announce("Pass 2\n");
    INITGRAPH();
    bgi::setcolor(3);
    plat::text_writer w;
    plat::raw_reader bp;
    tracer t(s, g, work, w);
    t.strokes_name = strokes;
    t.UD = 1;
    if (!work.create(w, strokes) || !bp.open(bitmap)) t.stroke_file_failed();
    if (t.UD == 1) t.pen('U', 0);

    if (s.edge())
        t.window_loop(bp, [](int16_t ww, int16_t hh) { edge(ww, hh); });
    else
        t.window_loop(bp, [](int16_t, int16_t) {});

    if (s.hatched()) {
        bp.seek(0);
        w.put('Q');
        w.put('\n');
        if (t.UD == 1) t.pen('U', 0);
        const auto n = static_cast<int16_t>(g.YINT);
        const int16_t step = s.htcstp;
        t.window_loop(bp, [n, step](int16_t ww, int16_t hh) { hatch(ww, hh, n, step); });
    }

    bgi::closegraph();
    bp.close();
    if (!w.close()) t.stroke_file_failed();
    work.remove(bitmap);
    return t.UD;
}

}  // namespace pixmill
