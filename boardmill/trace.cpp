// The board tracer: follows the chains of the outline image "result3.bmp",
// cuts them into runs, recognises digitised straight lines among the runs
// and writes the corner points as the raw isolation-milling program.
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "boardmill/board.h"
#include "platform/console.h"

namespace boardmill {

namespace {

constexpr size_t block = 32768;
constexpr size_t header_len = 62;
constexpr const char* swp_file = "trace.swp";

// A run: start pixel, steps, direction number.
struct ff {
    int32_t x;
    int32_t y;
    int32_t len;
    int32_t dir;
};

// The straight-line pattern, and the 24-byte record of "trace.swp".
struct swp {
    int32_t llen;
    int32_t lnum;
    int32_t ldir;
    int32_t sdir;
    int32_t wx;
    int32_t wy;
};

struct dir {
    int32_t x, y;
};

// The image in memory. The row count and the width that the buffer really
// holds bound every pixel access; the header's width and height decide where
// a chain ends.
uint8_t* buff = nullptr;
int32_t xmax = 0, ymax = 0, xm = 0;
int64_t cols = 0;  // pixels a row holds in the buffer
int64_t rows = 0;  // rows the buffer holds
plat::raw_writer* pw = nullptr;
const char* out_name = nullptr;

// The program being written is removed when anything fails.
[[noreturn]] void fail_write() {
    if (pw) pw->close();
    if (out_name) plat::remove_file(out_name);
    plat::out(msg::no_target);
    plat::quit(3);
}

inline bool pixel(int64_t c, int64_t r) {
    if (c < 0 || r < 0 || c >= cols || r >= rows) return false;  // outside counts as clear
    return buff[r * xm + (c >> 3)] & (0x80 >> (c & 7));
}

inline void clear_pixel(int64_t c, int64_t r) {
    if (c < 0 || r < 0 || c >= cols || r >= rows) return;
    buff[r * xm + (c >> 3)] &= static_cast<uint8_t>(~(0x80 >> (c & 7)));
}

void put_move(plat::raw_writer& w, const char* word, int32_t x, int32_t y) {
    w.write(word);
    w.put_dec_signed(x);
    w.write(" Y", 2);
    w.put_dec_signed(y);
    w.write("\r\n", 2);
}

// The file's records are six little-endian 32-bit fields, which on a
// little-endian machine is the record's own layout.
static_assert(sizeof(swp) == 24);

void encode(const swp& s, uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &s, sizeof s);
    } else {
        const int32_t f[6] = {s.llen, s.lnum, s.ldir, s.sdir, s.wx, s.wy};
        for (int i = 0; i < 6; ++i)
            for (int b = 0; b < 4; ++b) p[4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(f[i]) >> (8 * b));
    }
}

swp decode(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        swp s;
        std::memcpy(&s, p, sizeof s);
        return s;
    } else {
        int32_t f[6];
        for (int i = 0; i < 6; ++i) {
            uint32_t v = 0;
            for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(p[4 * i + b]) << (8 * b);
            f[i] = static_cast<int32_t>(v);
        }
        return {f[0], f[1], f[2], f[3], f[4], f[5]};
    }
}

// "trace.swp" as one stream emptied for each chain. A chain's records stay
// in a fixed buffer and go to the file only when the buffer fills; the
// records of the last chain are put on disk by finish(), so that the file
// holds them after the run without a file being created for every chain.
class swp_stream {
public:
    static constexpr size_t cap = 32768 / sizeof(swp) * sizeof(swp);

    // A run that ended in a failure leaves nothing for the next one.
    void forget() { pending_ = false; }
    // Empties the stream for a new chain.
    void begin() {
        len_ = 0;
        spilled_ = false;
        pending_ = true;
    }
    void put(const swp& s) {
        if (len_ == cap) spill();
        encode(s, buf_ + len_);
        len_ += sizeof(swp);
    }
    // Calls f for every record of the chain, in the order written.
    template <class F>
    void each(F f) {
        if (spilled_) {
            // Everything of the chain so far goes to the file, then the file
            // is read back from its start.
            spill();
            if (!w_.close()) fail_write();
            plat::raw_reader r;
            if (!r.open(swp_file)) fail_write();
            uint8_t rec[sizeof(swp)];
            while (r.read(rec, sizeof rec) == sizeof rec) f(decode(rec));
            if (r.error()) fail_write();
            // The file now holds the whole chain.
            pending_ = false;
            return;
        }
        for (size_t i = 0; i < len_; i += sizeof(swp)) f(decode(buf_ + i));
    }
    // Puts the last chain's records into the file.
    void finish() {
        if (!pending_) return;
        pending_ = false;
        plat::raw_writer w;
        if (!w.create(swp_file)) fail_write();
        w.write(buf_, len_);
        if (!w.close()) {
            plat::remove_file(swp_file);
            fail_write();
        }
    }

private:
    void spill() {
        if (!spilled_) {
            if (!w_.create(swp_file)) fail_write();
            spilled_ = true;
        }
        w_.write(buf_, len_);
        if (w_.failed()) fail_write();
        len_ = 0;
    }

    uint8_t buf_[cap];
    size_t len_ = 0;
    bool spilled_ = false;
    bool pending_ = false;  // the file does not yet hold the last chain
    plat::raw_writer w_;
};

// The pattern recogniser and its ring of the last eight runs. Its one
// instance lives for the whole run: only fipos and finum start afresh with a
// chain, so the pattern fields carry over from chain to chain and from the
// top layer to the bottom layer.
class FFO {
public:
    swp s;
    int32_t ldir;
    int32_t sdir;
    ff fifo[8];
    int32_t fipos;
    int32_t finum;
    int32_t slen;
    int32_t iwx, iwy;
    swp_stream pw1;

    int32_t putfifo(int32_t x, int32_t y, int32_t ln, int32_t dr);
    void getfifo1(int32_t* ln, int32_t* dr, int32_t t);
    void getfifo2(int32_t* x, int32_t* y, int32_t t);
    void con(plat::raw_writer& out);
};

FFO ffo{};

void FFO::getfifo1(int32_t* ln, int32_t* dr, int32_t t) {
    int32_t i = fipos + t;
    while (i < 0) i += 8;
    *ln = fifo[i % 8].len;
    *dr = fifo[i % 8].dir;
}

void FFO::getfifo2(int32_t* x, int32_t* y, int32_t t) {
    int32_t i = fipos + t;
    while (i < 0) i += 8;
    *x = fifo[i % 8].x;
    *y = fifo[i % 8].y;
}

int32_t FFO::putfifo(int32_t x, int32_t y, int32_t ln, int32_t dr) {
    fifo[fipos] = {x, y, ln, dr};
    int32_t flag = 0;
    if (finum == 0) {
        slen = ln;
        flag = 1;
        s.lnum = 1;
    }
    // The second run of a pattern sets sdir, or llen and ldir, before it is
    // compared below.
    if (finum == 0 || finum == 1) {
        if (ln == 1) s.sdir = dr;
        if (ln > 1) {
            s.llen = ln;
            s.ldir = dr;
            s.lnum = 1;
        }
    }
    int32_t oln = 0, odr = 0;
    if (finum != 0) {
        getfifo1(&oln, &odr, -1);
        // A run of the long length fits only after a single step and in the
        // long direction; any other run only as the single step after a long
        // run within one of its length, in the step direction.
        if (ln == s.llen) {
            if (oln == 1 && dr == s.ldir) {
                flag = 1;
                s.lnum += 1;
            }
        } else {
            int64_t diff = static_cast<int64_t>(oln) - s.llen;
            if (diff >= -1 && diff <= 1 && dr == s.sdir) flag = 1;
        }
    }
    fipos = (fipos + 1) % 8;
    finum += 1;
    if (flag == 1) return 1;

    // The run closes the pattern: a corner at its start, or at the start of
    // the single step before it, which then becomes a cut of its own.
    finum = 1;
    getfifo2(&s.wx, &s.wy, -1);
    iwx = s.wx;
    iwy = s.wy;
    if (oln == 1) getfifo2(&s.wx, &s.wy, -2);
    pw1.put(s);
    if (s.wx != iwx || s.wy != iwy) {
        s.wx = iwx;
        s.wy = iwy;
        s.llen = 1;
        s.lnum = 1;
        s.ldir = s.sdir;
        s.sdir = 0;
        pw1.put(s);
    }
    slen = ln;
    if (ln == 1) s.sdir = dr;
    if (ln > 1) {
        s.llen = ln;
        s.ldir = dr;
        s.lnum = 1;
    }
    return 0;
}

// Every corner record of the chain as a feed move; s keeps the last one.
void FFO::con(plat::raw_writer& out) {
    pw1.each([&](const swp& r) {
        s = r;
        put_move(out, "G01 X", r.wx, r.wy);
    });
}

// Follows the chain from (x, y), clearing its pixels. The direction turns
// counter-clockwise, 45 degrees a failed probe; nine failed probes in a row
// end the chain, and so does a probe past the last column or row.
void tracein(int32_t x, int32_t y, int32_t cut) {
    static const dir d1[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    ffo.fipos = 0;
    ffo.finum = 0;
    ffo.pw1.begin();
    int32_t dirpos = 0, cou = 0, lncou = 0, ox = x, oy = y;
    clear_pixel(x, y);
    plat::raw_writer& w = *pw;
    w.write("G00 Z200\r\n", 10);
    put_move(w, "G00 X", x, y);
    w.write("G00 Z0\r\nG01 Z-", 14);
    w.put_dec_signed(cut);
    w.write("\r\n", 2);
    for (;;) {
        int32_t xx = x + d1[dirpos].x, yy = y + d1[dirpos].y;
        if (xx >= xmax || yy >= ymax) break;
        uint8_t* p = nullptr;
        uint8_t bit = 0;
        if (xx >= 0 && yy >= 0 && xx < cols && yy < rows) {
            p = buff + static_cast<int64_t>(yy) * xm + (xx >> 3);
            bit = static_cast<uint8_t>(0x80 >> (xx & 7));
        }
        if (p && (*p & bit)) {
            *p &= static_cast<uint8_t>(~bit);
            x = xx;
            y = yy;
            cou = 0;
            lncou += 1;
        } else {
            if (lncou > 0) ffo.putfifo(ox, oy, lncou, dirpos);
            ox = x;
            oy = y;
            cou += 1;
            dirpos = (dirpos + 1) % 8;
            lncou = 0;
        }
        if (cou > 8) {
            ffo.s.wx = x;
            ffo.s.wy = y;
            ffo.pw1.put(ffo.s);
            break;
        }
    }
    ffo.con(w);
    if (w.failed()) fail_write();
}

// Walks a square spiral of `len` legs around the position: +X 1, +Y 1,
// -X 2, -Y 2, +X 3 ... On 1 the position is the first set pixel met, on 0
// the last pixel probed. Probes outside the image find nothing.
int32_t nearsearch(int32_t* x, int32_t* y, int32_t len) {
    static const dir d1[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    int64_t px = *x, py = *y;
    int32_t ln = 1, cou = 0, found = 0;
    for (int32_t leg = 0; leg < len && !found; ++leg) {
        for (int32_t i = 0; i < ln; ++i) {
            px += d1[cou].x;
            py += d1[cou].y;
            if (pixel(px, py)) {
                found = 1;
                break;
            }
        }
        cou += 1;
        if (cou % 2 == 0) ln += 1;
        if (cou == 4) cou = 0;
    }
    auto clamp = [](int64_t v) {
        return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    };
    *x = clamp(px);
    *y = clamp(py);
    return found;
}

int32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

}  // namespace

// Starts the pattern recogniser afresh, as at program start.
void reset_tracer() {
    ffo.s = {};
    ffo.ldir = ffo.sdir = 0;
    for (auto& f : ffo.fifo) f = {};
    ffo.fipos = ffo.finum = ffo.slen = ffo.iwx = ffo.iwy = 0;
}

void trace(int32_t cut, const char* fname) {
    pw = nullptr;
    out_name = nullptr;
    ffo.pw1.forget();
    plat::raw_reader po;
    plat::raw_writer out;
    if (!po.open("result3.bmp")) fail_write();
    if (!out.create(fname)) fail_write();
    pw = &out;
    out_name = fname;

    uint64_t flen = po.size();
    size_t hl = flen < header_len ? static_cast<size_t>(flen) : header_len;
    // Not cleared first: the whole buffer is read over from the file.
    size_t image_len = static_cast<size_t>(flen - hl);
    std::unique_ptr<uint8_t[]> image;
    try {
        image.reset(new uint8_t[image_len]);
    } catch (const std::bad_alloc&) {
        out.close();
        plat::remove_file(fname);
        plat::out(msg::no_memory);
        plat::quit(2);
    }
    uint8_t header[header_len] = {};
    if (po.read(header, hl) != hl) fail_write();
    for (size_t done = 0; done < image_len;) {
        size_t k = image_len - done < block ? image_len - done : block;
        size_t n = po.read(image.get() + done, k);
        if (n != k) fail_write();
        done += n;
    }
    if (po.error()) fail_write();
    xmax = get32(header + 18);
    ymax = get32(header + 22);
    xm = xmax / 8;
    buff = image.get();
    cols = 0;
    rows = 0;
    if (xm > 0 && ymax > 0) {
        cols = static_cast<int64_t>(xm) * 8;
        rows = static_cast<int64_t>(image_len) / xm;
        if (rows > ymax) rows = ymax;
    }

    out.write("G29\r\n", 5);
    // Row by row, byte by byte from the left, bit by bit from the top. The
    // pixels only go from set to clear, so empty words are passed over whole;
    // within a byte every bit is read afresh, as a chain may have cleared it.
    for (int64_t r = 0; r < rows; ++r) {
        uint8_t* row = buff + r * xm;
        for (int64_t b = 0; b < xm; ++b) {
            if (b + 8 <= xm) {
                uint64_t w8;
                std::memcpy(&w8, row + b, 8);
                if (!w8) {
                    b += 7;
                    continue;
                }
            }
            for (int bit = 0; bit < 8; ++bit) {
                if (!(row[b] & (0x80 >> bit))) continue;
                int32_t px = static_cast<int32_t>(b * 8 + bit), py = static_cast<int32_t>(r);
                tracein(px, py, cut);
                // The search always starts from the first pixel of the chain
                // just traced.
                while (nearsearch(&px, &py, 18)) tracein(px, py, cut);
            }
        }
    }
    ffo.pw1.finish();
    buff = nullptr;
    pw = nullptr;
    out_name = nullptr;
    if (!out.close()) {
        plat::remove_file(fname);
        plat::out(msg::no_target);
        plat::quit(3);
    }
}

}  // namespace boardmill
