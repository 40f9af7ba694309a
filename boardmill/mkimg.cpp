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
constexpr size_t block = 32768;           // largest single file transfer
constexpr uint64_t raster_limit = 1ull << 30;  // largest board raster, bytes
constexpr size_t header_len = 62;

// A file that could not be finished must not stay behind looking finished.
[[noreturn]] void fail_target(plat::raw_writer& w, const char* name) {
    w.close();
    plat::remove_file(name);
    fail(msg::no_target);
}
[[noreturn]] void fail_written(plat::raw_writer& w, const char* name) {
    w.close();
    plat::remove_file(name);
    fail_writing(name, w.error_code());
}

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
    // The size is checked before anything is reserved: a raster the system
    // grants but cannot back would fail much later and less clearly.
    if (scr.xmax < 0 || scr.ymax < 0 || scr.ymax == std::numeric_limits<int32_t>::max())
        fail(msg::no_memory);
    int64_t xm = scr.xmax / 8;
    int64_t rows = static_cast<int64_t>(scr.ymax) + 1;
    uint64_t size = static_cast<uint64_t>(rows) * static_cast<uint64_t>(xm);
    if (size > raster_limit) fail(msg::no_memory);

    raster out;
    try {
        out.data.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        fail(msg::no_memory);
    }
    out.g = {scr.xmax, scr.ymax, static_cast<int32_t>(xm)};
    if (size == 0) return out;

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
    return out;
}

namespace {

void put32(uint8_t* h, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void write_blocks(plat::raw_writer& w, const uint8_t* p, size_t n) {
    while (n > 0) {
        size_t k = n < block ? n : block;
        w.write(p, k);
        p += k;
        n -= k;
    }
}

}  // namespace

namespace {

// Writes the raster as the rows image: the 62-byte one-bit header (white
// colour 0, black colour 1), then the rows bottom-up, row 0 first.
void crtfile(const geometry& g, const uint8_t* ptr2, size_t mlen) {
    plat::out("\r\npass 3 ..");
    static const uint8_t templ[header_len] = {
        'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    uint8_t header[header_len];
    std::memcpy(header, templ, header_len);
    put32(header, 2, static_cast<uint32_t>(header_len + mlen));
    put32(header, 10, static_cast<uint32_t>(header_len));
    put32(header, 18, static_cast<uint32_t>(g.xmax));
    put32(header, 22, static_cast<uint32_t>(g.ymax) + 1u);
    put32(header, 34, static_cast<uint32_t>(mlen));

    plat::raw_writer w;
    if (!w.create(files::rows_image)) fail(msg::no_target);
    w.write(header, header_len);
    write_blocks(w, ptr2, mlen);
    if (!w.close()) fail_written(w, files::rows_image);
}

}  // namespace

geometry mkimg(const std::vector<rec>& ptr, screen scr, int32_t rnum, int32_t cl) {
    raster r = rasterise(ptr, scr, rnum, cl);
    crtfile(r.g, r.data.data(), r.data.size());
    return r.g;
}

// --- passes 4 and 5 ---

namespace {

// Pixel data read whole from a file: not cleared first, since every byte
// is read over before it is used.
struct pixel_data {
    std::unique_ptr<uint8_t[]> p;
    size_t n = 0;
    uint8_t* data() { return p.get(); }
    const uint8_t* data() const { return p.get(); }
    size_t size() const { return n; }
    void resize(size_t len) {
        if (len == n) return;
        p.reset();
        p.reset(new uint8_t[len]);
        n = len;
    }
};

// A board image in memory: its header bytes and its pixel data.
struct image {
    std::vector<uint8_t> header;
    pixel_data data;
};

void read_image(const char* name, image& im) {
    plat::raw_reader r;
    if (!r.open(name)) fail(msg::no_target);
    uint64_t len = r.size();
    size_t hl = len < header_len ? static_cast<size_t>(len) : header_len;
    im.header.resize(hl);
    try {
        im.data.resize(static_cast<size_t>(len - hl));
    } catch (const std::bad_alloc&) {
        fail(msg::no_memory);
    }
    size_t got = r.read(im.header.data(), hl);
    for (size_t done = 0; got == hl && done < im.data.size();) {
        size_t k = im.data.size() - done < block ? im.data.size() - done : block;
        size_t n = r.read(im.data.data() + done, k);
        done += n;
        if (n != k) got = 0;
    }
    if (got != hl || r.error()) fail(msg::no_target);
}

void write_image(const char* name, const image& im) {
    plat::raw_writer w;
    if (!w.create(name)) fail(msg::no_target);
    w.write(im.header.data(), im.header.size());
    write_blocks(w, im.data.data(), im.data.size());
    if (!w.close()) fail_written(w, name);
}

inline void store_be(uint8_t* p, size_t n, uint64_t v) {
    if (n == 8) {
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        std::memcpy(p, &v, 8);
        return;
    }
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// The edge rule along every row: a pixel ends black exactly when it was
// white and its left or right neighbour in the row was black. Nothing
// outside the row counts or is written.
void edge_rows(uint8_t* d, int64_t xm, int64_t rows) {
    for (int64_t y = 0; y < rows; ++y) {
        uint8_t* row = d + y * xm;
        uint64_t prev = 0;
        size_t n = static_cast<size_t>(xm < 8 ? xm : 8);
        uint64_t cur = load_be(row, n);
        for (int64_t b = 0; b < xm; b += 8) {
            size_t nn = 0;
            uint64_t next = 0;
            if (b + 8 < xm) {
                nn = static_cast<size_t>(xm - b - 8 < 8 ? xm - b - 8 : 8);
                next = load_be(row + b + 8, nn);
            }
            if (prev | cur | next) {
                uint64_t left = (cur >> 1) | (prev << 63);
                uint64_t right = (cur << 1) | (next >> 63);
                store_be(row + b, n, ~cur & (left | right) & (~uint64_t{0} << (64 - 8 * n)));
            }
            prev = cur;
            cur = next;
            n = nn;
        }
    }
}

// The edge rule up every column: against the rows below and above, with the
// original of the row below kept aside since it is rewritten first.
void edge_columns(uint8_t* d, int64_t xm, int64_t rows) {
    std::vector<uint8_t> below(static_cast<size_t>(xm), 0);
    for (int64_t y = 0; y < rows; ++y) {
        uint8_t* row = d + y * xm;
        const uint8_t* above = y + 1 < rows ? row + xm : nullptr;
        int64_t b = 0;
        for (; b + 8 <= xm; b += 8) {
            uint64_t c, p, a = 0;
            std::memcpy(&c, row + b, 8);
            std::memcpy(&p, below.data() + b, 8);
            if (above) std::memcpy(&a, above + b, 8);
            std::memcpy(below.data() + b, &c, 8);
            c = ~c & (p | a);
            std::memcpy(row + b, &c, 8);
        }
        for (; b < xm; ++b) {
            uint8_t c = row[b], p = below[static_cast<size_t>(b)];
            uint8_t a = above ? above[b] : 0;
            below[static_cast<size_t>(b)] = c;
            row[b] = static_cast<uint8_t>(~c & (p | a));
        }
    }
}

// Rows of the geometry left by pass 3 that the data really holds.
int64_t scan_rows(const geometry& g, const image& im) {
    int64_t xm = g.xm;
    if (xm <= 0) return 0;
    int64_t rows = g.ymax;
    int64_t have = static_cast<int64_t>(im.data.size()) / xm;
    return rows < have ? rows : have;
}

}  // namespace

void copy(const char* src, const char* dst) {
    std::vector<uint8_t> buf(block);
    plat::raw_reader r;
    if (!r.open(src)) fail(msg::no_target);
    plat::raw_writer w;
    if (!w.create(dst)) fail(msg::no_target);
    for (uint64_t left = r.size(); left > 0;) {
        size_t k = left < block ? static_cast<size_t>(left) : block;
        size_t n = r.read(buf.data(), k);
        w.write(buf.data(), n);
        if (n != k) break;  // the source ended early; the read error is checked below
        left -= k;
    }
    if (r.error() || r.tell() != r.size()) fail_target(w, dst);
    if (!w.close()) fail_written(w, dst);
}

void makeedge(const geometry& g) {
    plat::out("\r\npass 4 ..");
    copy(files::rows_image, files::columns_image);
    image im;
    read_image(files::rows_image, im);
    edge_rows(im.data.data(), g.xm, scan_rows(g, im));
    write_image(files::rows_image, im);
    read_image(files::columns_image, im);
    edge_columns(im.data.data(), g.xm, scan_rows(g, im));
    write_image(files::columns_image, im);
}

void concat(const char* first, const char* second, const char* target) {
    plat::out("\r\npass 5 ..");
    std::vector<uint8_t> b1(block), b2(block);
    plat::raw_reader r1, r2;
    if (!r1.open(first) || !r2.open(second)) fail(msg::no_target);
    plat::raw_writer w;
    if (!w.create(target)) fail(msg::no_target);
    uint64_t len = r1.size();
    size_t hl = len < header_len ? static_cast<size_t>(len) : header_len;
    if (r1.read(b1.data(), hl) != hl) fail_target(w, target);
    w.write(b1.data(), hl);
    r2.seek(header_len);
    for (uint64_t left = len - hl; left > 0;) {
        size_t k = left < block ? static_cast<size_t>(left) : block;
        if (r1.read(b1.data(), k) != k) fail_target(w, target);
        // A shorter second image adds nothing past its end.
        size_t n2 = r2.read(b2.data(), k);
        for (size_t i = 0; i < n2; ++i) b1[i] |= b2[i];
        w.write(b1.data(), k);
        left -= k;
    }
    if (r1.error() || r2.error()) fail_target(w, target);
    if (!w.close()) fail_written(w, target);
}

}  // namespace boardmill
