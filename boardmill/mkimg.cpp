// Passes 3 to 5 of a copper layer: the plot rasteriser with its gap closing,
// the board image writer, the outline extraction and the image combiner.
#include "boardmill/mkimg.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "boardmill/files.h"
#include "boardmill/messages.h"
#include "platform/console.h"

namespace boardmill {

namespace {

constexpr int32_t twopow[8] = {1, 2, 4, 8, 16, 32, 64, 128};
constexpr uint64_t raster_limit = 1ull << 30;  // largest board raster, bytes
constexpr size_t header_len = 62;


// --- 64-bit views of pixel rows; pixel 0 of a word is its top bit ---

inline uint64_t load_be(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    if (n == 8) {
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    }
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
    return v;
}

// Sets pixels s..e (inclusive) of one row.
void fill_span(uint8_t* row, int64_t s, int64_t e) {
    int64_t bfirst = s >> 3, blast = e >> 3;
    uint8_t first = static_cast<uint8_t>(0xFFu >> (s & 7));
    uint8_t last = static_cast<uint8_t>(0xFFu << (7 - (e & 7)));
    if (bfirst == blast) {
        row[bfirst] |= first & last;
        return;
    }
    row[bfirst] |= first;
    if (blast - bfirst > 1) std::memset(row + bfirst + 1, 0xFF, static_cast<size_t>(blast - bfirst - 1));
    row[blast] |= last;
}

void change(int64_t& a, int64_t& b) {
    int64_t t = a;
    a = b;
    b = t;
}

void changei(int32_t& a, int32_t& b) {
    int32_t t = a;
    a = b;
    b = t;
}

// The raster being drawn, and the part of it a pixel may touch.
struct canvas {
    uint8_t* p;
    int64_t xm;
    int64_t cols;  // pixels a row holds (8 x bytes a row)
    int64_t rows;  // rows in the block (ymax + 1)

    // Sets the pixel under the float position, truncated toward zero;
    // positions outside the raster are dropped.
    void plot(float fx, float fy) {
        double dx = fx, dy = fy;
        if (!(dx > -1.0 && dy > -1.0)) return;
        if (!(dx < static_cast<double>(cols) && dy < static_cast<double>(rows))) return;
        int64_t x = static_cast<int64_t>(dx), y = static_cast<int64_t>(dy);
        p[y * xm + (x >> 3)] |= static_cast<uint8_t>(twopow[7 - (x & 7)]);
    }
    void crtpoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
};

// One pen-down move. Every position is kept as a 32-bit float and every sum
// is rounded to float, so the minor coordinate drifts like the plotter
// software's did: it often lands one pixel short of (or past) the end
// point. The start pixel is not set; the previous move ended there.
void canvas::crtpoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t sx = x1 > x2 ? -1 : 1;
    int32_t sy = y1 > y2 ? -1 : 1;
    int64_t k1 = static_cast<int64_t>(x2) - x1;
    int64_t k2 = static_cast<int64_t>(y2) - y1;
    if (k1 < 0) k1 = -k1;
    if (k2 < 0) k2 = -k2;
    bool ymajor = k2 > k1;
    if (ymajor) {
        change(k1, k2);
        changei(sx, sy);  // sx is now the major step
    }
    float d = 0.0f;
    if (k1 != 0) d = static_cast<float>(k2 * sy) / static_cast<float>(k1);
    float x = static_cast<float>(x1), y = static_cast<float>(y1);
    float major = static_cast<float>(sx);
    // A line well inside the raster needs no test per pixel. The major
    // coordinate moves by whole steps, exactly; the minor one drifts from
    // the true line by up to half a float unit a step, which for values
    // below 2^(e+2) is 2^(e-22): a long line can end pixels away from its
    // end point, so the margin grows with the length.
    int64_t lox = x1 < x2 ? x1 : x2, hix = x1 < x2 ? x2 : x1;
    int64_t loy = y1 < y2 ? y1 : y2, hiy = y1 < y2 ? y2 : y1;
    int64_t far = std::max({-lox, hix, -loy, hiy, int64_t{1}});
    bool inside = false;
    if (far < (int64_t{1} << 20)) {
        int e = 63 - std::countl_zero(static_cast<uint64_t>(far));
        int64_t drift = ((k1 << e) >> 22) + 2;
        int64_t dx = ymajor ? drift : 0, dy = ymajor ? 0 : drift;
        inside = lox - dx >= 0 && hix + dx < cols && loy - dy >= 0 && hiy + dy < rows;
    }
    if (inside) {
        for (int64_t i = 0; i < k1; ++i) {
            if (ymajor) {
                y = y + major;
                x = x + d;
            } else {
                x = x + major;
                y = y + d;
            }
            int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
            p[py * xm + (px >> 3)] |= static_cast<uint8_t>(twopow[7 - (px & 7)]);
        }
        return;
    }
    // Past the raster's edge in the direction of travel no pixel can follow.
    const double edge = static_cast<double>(ymajor ? rows : cols);
    for (int64_t i = 0; i < k1; ++i) {
        if (ymajor) {
            y = y + major;
            x = x + d;
        } else {
            x = x + major;
            y = y + d;
        }
        plot(x, y);
        double m = ymajor ? y : x;
        if (sx > 0 ? m >= edge : m <= -1.0) break;
    }
}

// Column gap closing. A clear pixel between two set pixels of a column that
// lie less than cl rows apart is set. Rows are walked upward a word of 64
// columns at a time; only the first pixel of each vertical run can close a
// gap, and only when a set pixel lies within cl - 1 rows below it. The rows
// below may already hold fills, but a fill lies under a set pixel of its own
// column that is nearer still, so the test gives the same answer.
void close_columns(uint8_t* r, int64_t xm, int64_t rows, int32_t cl) {
    for (int64_t y = 1; y < rows; ++y) {
        uint8_t* row = r + y * xm;
        for (int64_t b = 0; b < xm; b += 8) {
            size_t n = static_cast<size_t>(xm - b < 8 ? xm - b : 8);
            uint64_t cur = load_be(row + b, n);
            if (!cur) continue;
            uint64_t starts = cur & ~load_be(row - xm + b, n);
            if (!starts) continue;
            uint64_t near = 0;
            for (int64_t k = 2; k < cl && k <= y; ++k) {
                near |= load_be(row - k * xm + b, n);
                if ((near & starts) == starts) break;
            }
            uint64_t need = starts & near;
            while (need) {
                int k = std::countl_zero(need);
                need &= ~(uint64_t{1} << (63 - k));
                int64_t x = b * 8 + k;
                uint8_t bit = static_cast<uint8_t>(twopow[7 - (x & 7)]);
                // The gap is clear up to the set pixel below it.
                for (uint8_t* p = row - xm + (x >> 3); !(*p & bit); p -= xm) *p |= bit;
            }
        }
    }
}

// Row gap closing, the same along each row, run by run.
void close_rows(uint8_t* r, int64_t xm, int64_t rows, int32_t cl) {
    constexpr int64_t none = std::numeric_limits<int64_t>::min() / 2;
    for (int64_t y = 0; y < rows; ++y) {
        uint8_t* row = r + y * xm;
        int64_t last = none;  // last set pixel of the row so far
        for (int64_t b = 0; b < xm; b += 8) {
            size_t n = static_cast<size_t>(xm - b < 8 ? xm - b : 8);
            uint64_t w = load_be(row + b, n);
            while (w) {
                int lead = std::countl_zero(w);
                int64_t a = b * 8 + lead;
                if (last != none && a - last > 1 && a - last < cl) fill_span(row, last + 1, a - 1);
                uint64_t shifted = w << lead;
                int ones = ~shifted == 0 ? 64 : std::countl_zero(~shifted);
                if (ones > 64 - lead) ones = 64 - lead;
                last = a + ones - 1;
                w = lead + ones >= 64 ? 0 : w & (~uint64_t{0} >> (lead + ones));
            }
        }
    }
}

}  // namespace

raster rasterise(const std::vector<rec>& ptr, screen scr, int32_t rnum, int32_t cl) {
    raster out;
    if (const plat::message* f = try_rasterise(ptr, scr, rnum, cl, out)) fail(*f);
    return out;
}

const plat::message* try_rasterise(const std::vector<rec>& ptr, screen scr, int32_t rnum, int32_t cl, raster& out) {
    // The size is checked before anything is reserved: a raster the system
    // grants but cannot back would fail much later and less clearly.
    if (scr.xmax < 0 || scr.ymax < 0 || scr.ymax == std::numeric_limits<int32_t>::max())
        return &msg::no_memory;
    int64_t xm = scr.xmax / 8;
    int64_t rows = static_cast<int64_t>(scr.ymax) + 1;
    uint64_t size = static_cast<uint64_t>(rows) * static_cast<uint64_t>(xm);
    if (size > raster_limit) return &msg::no_memory;

    try {
        out.data.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return &msg::no_memory;
    }
    out.g = {scr.xmax, scr.ymax, static_cast<int32_t>(xm)};
    if (size == 0) return nullptr;

    canvas c{out.data.data(), xm, xm * 8, rows};
    int32_t px = 0, py = 0;  // the pen starts at the origin
    int64_t used = static_cast<int64_t>(rnum) - 1;
    if (used > static_cast<int64_t>(ptr.size())) used = static_cast<int64_t>(ptr.size());
    for (int64_t i = 0; i < used; ++i) {
        const rec& p = ptr[static_cast<size_t>(i)];
        if (p.mod == 1) c.crtpoints(px, py, p.x, p.y);
        px = p.x;
        py = p.y;
    }

    // A gap of g clear pixels closes when g + 1 < cl: cl of 2 or less closes
    // nothing. Row ymax is neither drawn nor scanned.
    if (cl > 2) {
        close_columns(out.data.data(), xm, scr.ymax, cl);
        close_rows(out.data.data(), xm, scr.ymax, cl);
    }
    return nullptr;
}

namespace {

void put32(uint8_t* h, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

inline void store_be(uint8_t* p, size_t n, uint64_t v) {
    if (n == 8) {
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        std::memcpy(p, &v, 8);
        return;
    }
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// The edge rule along a row: a pixel ends black exactly when it was white
// and its left or right neighbour in the row was black. Nothing outside the
// row counts.
void edge_row(const uint8_t* in, uint8_t* out, int64_t xm) {
    uint64_t prev = 0;
    size_t n = static_cast<size_t>(xm < 8 ? xm : 8);
    uint64_t cur = xm > 0 ? load_be(in, n) : 0;
    for (int64_t b = 0; b < xm; b += 8) {
        size_t nn = 0;
        uint64_t next = 0;
        if (b + 8 < xm) {
            nn = static_cast<size_t>(xm - b - 8 < 8 ? xm - b - 8 : 8);
            next = load_be(in + b + 8, nn);
        }
        uint64_t left = (cur >> 1) | (prev << 63);
        uint64_t right = (cur << 1) | (next >> 63);
        store_be(out + b, n, ~cur & (left | right) & (~uint64_t{0} << (64 - 8 * n)));
        prev = cur;
        cur = next;
        n = nn;
    }
}

// The edge rule up a column, word by word: against the rows below and above
// (null where the scanned area ends).
void edge_column(const uint8_t* below, const uint8_t* cur, const uint8_t* above, uint8_t* out, int64_t xm) {
    int64_t b = 0;
    for (; b + 8 <= xm; b += 8) {
        uint64_t c, p = 0, a = 0;
        std::memcpy(&c, cur + b, 8);
        if (below) std::memcpy(&p, below + b, 8);
        if (above) std::memcpy(&a, above + b, 8);
        c = ~c & (p | a);
        std::memcpy(out + b, &c, 8);
    }
    for (; b < xm; ++b) {
        uint8_t p = below ? below[b] : 0, a = above ? above[b] : 0;
        out[b] = static_cast<uint8_t>(~cur[b] & (p | a));
    }
}

// One board image file, written row by row: the 62-byte one-bit header
// (white colour 0, black colour 1), then the rows bottom-up, row 0 first. A
// file that could not be finished does not stay behind looking finished.
class image_file {
public:
    image_file(const char* name, const geometry& g, size_t len) : name_(name) {
        static const uint8_t templ[header_len] = {
            'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0,
            0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
        uint8_t header[header_len];
        std::memcpy(header, templ, header_len);
        put32(header, 2, static_cast<uint32_t>(header_len + len));
        put32(header, 10, static_cast<uint32_t>(header_len));
        put32(header, 18, static_cast<uint32_t>(g.xmax));
        put32(header, 22, static_cast<uint32_t>(g.ymax) + 1u);
        put32(header, 34, static_cast<uint32_t>(len));
        opened_ = files::writable_target(name) && w_.open_output(name);
        if (opened_) w_.write(header, header_len);
    }
    bool opened() const { return opened_; }
    void write(const uint8_t* p, size_t n) { w_.write(p, n); }
    // False when the image could not be finished: no image is left at the
    // name then (a device stays as it is).
    bool finish() {
        if (w_.commit()) return true;
        error_ = w_.output().error();
        if (!w_.output().direct()) plat::remove_file(name_);
        return false;
    }
    int error_code() const { return error_; }

private:
    const char* name_;
    plat::raw_writer w_;
    bool opened_ = false;
    int error_ = 0;
};

// Writes one image whose rows come from row(y, buffer) for the rows the edge
// passes scan and straight from `raw` for the rest.
template <class Row>
bool write_image(const char* name, const geometry& g, const std::vector<uint8_t>& raw, int64_t scanned, Row row,
                 int* err) {
    image_file f(name, g, raw.size());
    if (!f.opened()) {
        *err = 0;
        return false;
    }
    const int64_t xm = g.xm;
    std::vector<uint8_t> line(static_cast<size_t>(xm));
    for (int64_t y = 0; y < scanned; ++y) {
        row(y, line.data());
        f.write(line.data(), line.size());
    }
    size_t done = static_cast<size_t>(scanned * xm);
    f.write(raw.data() + done, raw.size() - done);
    if (f.finish()) return true;
    *err = f.error_code() ? f.error_code() : -1;
    return false;
}

[[noreturn]] void fail_image(const char* name, int err) {
    if (err == 0) fail(msg::no_target);
    fail_writing(name, err > 0 ? err : 0);
}

}  // namespace

layer_images images_of(raster r) {
    layer_images im;
    im.g = r.g;
    im.data = std::move(r.data);
    // Rows of the geometry the pixel data holds that the edge passes scan.
    im.scanned = im.g.xm > 0 ? std::min<int64_t>(im.g.ymax, static_cast<int64_t>(im.data.size()) / im.g.xm) : 0;
    return im;
}

layer_images mkimg(const std::vector<rec>& ptr, screen scr, int32_t rnum, int32_t cl) {
    layer_images im = images_of(rasterise(ptr, scr, rnum, cl));
    rows_image(im);
    return im;
}

void rows_image(const layer_images& im) {
    plat::out("\r\npass 3 ..");
    // The rows image is the raster's edges along the rows.
    const int64_t xm = im.g.xm;
    const uint8_t* d = im.data.data();
    int err = 0;
    if (!write_image(files::rows_image, im.g, im.data, im.scanned,
                     [&](int64_t y, uint8_t* out) { edge_row(d + y * xm, out, xm); }, &err))
        fail_image(files::rows_image, err);
}

void makeedge(const layer_images& im) {
    plat::out("\r\npass 4 ..");
    const int64_t xm = im.g.xm, rows = im.scanned;
    const uint8_t* d = im.data.data();
    int err = 0;
    bool ok = write_image(files::columns_image, im.g, im.data, rows, [&](int64_t y, uint8_t* out) {
        edge_column(y > 0 ? d + (y - 1) * xm : nullptr, d + y * xm, y + 1 < rows ? d + (y + 1) * xm : nullptr, out, xm);
    }, &err);
    if (ok) return;
    // The columns image was made from a copy of the raster, which the rows
    // image still was at that point: that is what a failure here leaves.
    image_file back(files::rows_image, im.g, im.data.size());
    if (back.opened()) {
        back.write(d, im.data.size());
        back.finish();
    }
    fail_image(files::columns_image, err);
}

void concat(layer_images& im) {
    plat::out("\r\npass 5 ..");
    // The raster becomes the outline, row by row upward: the original of the
    // row below is kept aside, the row above is still the original.
    const int64_t xm = im.g.xm, rows = im.scanned;
    uint8_t* d = im.data.data();
    std::vector<uint8_t> below(static_cast<size_t>(xm)), cur(static_cast<size_t>(xm)), across(static_cast<size_t>(xm));
    for (int64_t y = 0; y < rows; ++y) {
        uint8_t* row = d + y * xm;
        std::memcpy(cur.data(), row, cur.size());
        edge_row(cur.data(), across.data(), xm);
        edge_column(y > 0 ? below.data() : nullptr, cur.data(), y + 1 < rows ? row + xm : nullptr, row, xm);
        for (int64_t b = 0; b < xm; ++b) row[b] |= across[static_cast<size_t>(b)];
        std::swap(below, cur);
    }
    image_file f(files::outline_image, im.g, im.data.size());
    if (!f.opened()) fail(msg::no_target);
    f.write(d, im.data.size());
    if (!f.finish()) fail_writing(files::outline_image, f.error_code());
}

}  // namespace boardmill
