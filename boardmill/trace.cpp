// The board tracer: follows the chains of the outline image, cuts them into
// runs, recognises digitised straight lines among the runs and writes the
// corner points as the raw isolation-milling program.
#include "boardmill/trace.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "boardmill/center.h"
#include "boardmill/files.h"
#include "boardmill/messages.h"
#include "platform/console.h"
#include "platform/dosfile.h"

namespace boardmill {

namespace {


struct dir {
    int32_t x, y;
};

// The raw program being written; it is removed when anything fails.
struct program {
    raw_program& raw;
    plat::raw_writer& w = raw.w;
    const char* name = nullptr;

    [[noreturn]] void fail_write() {
        w.close();
        if (name) plat::remove_file(name);
        fail(msg::no_target);
    }
    // A write that failed, errno err, of the file named.
    [[noreturn]] void fail_writing(int err, const char* file) {
        w.close();
        if (name) plat::remove_file(name);
        boardmill::fail_writing(file, err);
    }
};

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

    explicit swp_stream(program& out) : out_(out) {}
    // Empties the stream for a new chain.
    void begin() {
        len_ = 0;
        spilled_ = false;
        pending_ = true;
        chain_.clear();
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
            // Everything of the chain goes to the file, which then holds the
            // whole chain; the records are kept here as they were written.
            spill();
            if (!w_->commit()) fail(*w_);
            w_.reset();
            pending_ = false;
            for (size_t i = 0; i < chain_.size(); i += sizeof(swp)) f(decode(chain_.data() + i));
            return;
        }
        for (size_t i = 0; i < len_; i += sizeof(swp)) f(decode(buf_ + i));
    }
    // Puts the last chain's records into the file.
    void finish() {
        if (!pending_) return;
        pending_ = false;
        plat::raw_writer w;
        open(w);
        w.write(buf_, len_);
        if (!w.commit()) fail(w);
    }

private:
    // The file by the shared writer's rule; as before, a directory, FIFO or
    // socket at its name, or a file that may not be written, is refused.
    void open(plat::raw_writer& w) {
        if (!files::writable_target(files::trace_records) || !w.open_output(files::trace_records)) out_.fail_write();
    }
    // A file that could not be written is not left at the name.
    [[noreturn]] void fail(const plat::raw_writer& w) {
        int err = w.output().error();
        if (!w.output().direct()) plat::remove_file(files::trace_records);
        out_.fail_writing(err, files::trace_records);
    }
    void spill() {
        if (!spilled_) {
            w_.emplace();
            open(*w_);
            spilled_ = true;
        }
        w_->write(buf_, len_);
        chain_.insert(chain_.end(), buf_, buf_ + len_);
        if (w_->failed()) {
            int err = w_->error_code();
            w_.reset();  // abandoned
            plat::remove_file(files::trace_records);
            out_.fail_writing(err, files::trace_records);
        }
        len_ = 0;
    }

    uint8_t buf_[cap];
    size_t len_ = 0;
    bool spilled_ = false;
    bool pending_ = false;  // the file does not yet hold the last chain
    std::vector<uint8_t> chain_;  // the records of a chain that went to the file
    std::optional<plat::raw_writer> w_;
    program& out_;
};

// The pattern recogniser of one tracing pass, over the job's pattern state.
class recogniser {
public:
    recogniser(pattern_state& st, swp_stream& out) : st_(st), pw1(out) {}
    pattern_state& st_;
    swp_stream& pw1;

    int32_t putfifo(int32_t x, int32_t y, int32_t ln, int32_t dr);
    void getfifo1(int32_t* ln, int32_t* dr, int32_t t);
    void getfifo2(int32_t* x, int32_t* y, int32_t t);
    void con(raw_program& out);
};

void recogniser::getfifo1(int32_t* ln, int32_t* dr, int32_t t) {
    int32_t i = st_.fipos + t;
    while (i < 0) i += 8;
    *ln = st_.fifo[i % 8].len;
    *dr = st_.fifo[i % 8].dir;
}

void recogniser::getfifo2(int32_t* x, int32_t* y, int32_t t) {
    int32_t i = st_.fipos + t;
    while (i < 0) i += 8;
    *x = st_.fifo[i % 8].x;
    *y = st_.fifo[i % 8].y;
}

int32_t recogniser::putfifo(int32_t x, int32_t y, int32_t ln, int32_t dr) {
    swp& s = st_.s;
    int32_t& fipos = st_.fipos;
    int32_t& finum = st_.finum;
    st_.fifo[fipos] = {x, y, ln, dr};
    int32_t flag = 0;
    if (finum == 0) {
        st_.slen = ln;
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
    st_.iwx = s.wx;
    st_.iwy = s.wy;
    if (oln == 1) getfifo2(&s.wx, &s.wy, -2);
    pw1.put(s);
    if (s.wx != st_.iwx || s.wy != st_.iwy) {
        s.wx = st_.iwx;
        s.wy = st_.iwy;
        s.llen = 1;
        s.lnum = 1;
        s.ldir = s.sdir;
        s.sdir = 0;
        pw1.put(s);
    }
    st_.slen = ln;
    if (ln == 1) s.sdir = dr;
    if (ln > 1) {
        s.llen = ln;
        s.ldir = dr;
        s.lnum = 1;
    }
    return 0;
}

// Every corner record of the chain as a feed move; s keeps the last one.
void recogniser::con(raw_program& out) {
    pw1.each([&](const swp& r) {
        st_.s = r;
        out.put(raw_program::feed, r.wx, r.wy);
    });
}

// The outline image in memory. The row count and the width that the buffer
// really holds bound every pixel access; the header's width and height
// decide where a chain ends.
struct outline {
    uint8_t* buff = nullptr;
    int32_t xmax = 0, ymax = 0, xm = 0;
    int64_t cols = 0;  // pixels a row holds in the buffer
    int64_t rows = 0;  // rows the buffer holds

    bool pixel(int64_t c, int64_t r) const {
        if (c < 0 || r < 0 || c >= cols || r >= rows) return false;  // outside counts as clear
        return buff[r * xm + (c >> 3)] & (0x80 >> (c & 7));
    }
    void clear_pixel(int64_t c, int64_t r) {
        if (c < 0 || r < 0 || c >= cols || r >= rows) return;
        buff[r * xm + (c >> 3)] &= static_cast<uint8_t>(~(0x80 >> (c & 7)));
    }
};

// Follows the chain from (x, y), clearing its pixels. The direction turns
// counter-clockwise, 45 degrees a failed probe; nine failed probes in a row
// end the chain, and so does a probe past the last column or row.
void tracein(outline& im, recogniser& ffo, program& prog, int32_t x, int32_t y, int32_t cut) {
    static const dir d1[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    ffo.st_.fipos = 0;
    ffo.st_.finum = 0;
    ffo.pw1.begin();
    int32_t dirpos = 0, cou = 0, lncou = 0, ox = x, oy = y;
    im.clear_pixel(x, y);
    raw_program& out = prog.raw;
    out.put(raw_program::lift);
    out.put(raw_program::rapid, x, y);
    out.put(raw_program::lower);
    out.put(raw_program::plunge, cut);
    for (;;) {
        int32_t xx = x + d1[dirpos].x, yy = y + d1[dirpos].y;
        if (xx >= im.xmax || yy >= im.ymax) break;
        uint8_t* p = nullptr;
        uint8_t bit = 0;
        if (xx >= 0 && yy >= 0 && xx < im.cols && yy < im.rows) {
            p = im.buff + static_cast<int64_t>(yy) * im.xm + (xx >> 3);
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
            ffo.st_.s.wx = x;
            ffo.st_.s.wy = y;
            ffo.pw1.put(ffo.st_.s);
            break;
        }
    }
    ffo.con(out);
    if (out.w.failed()) prog.fail_writing(out.w.error_code(), prog.name);
}

// Walks a square spiral of `len` legs around the position: +X 1, +Y 1,
// -X 2, -Y 2, +X 3 ... On 1 the position is the first set pixel met, on 0
// the last pixel probed. Probes outside the image find nothing.
int32_t nearsearch(const outline& im, int32_t* x, int32_t* y, int32_t len) {
    static const dir d1[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    int64_t px = *x, py = *y;
    int32_t ln = 1, cou = 0, found = 0;
    for (int32_t leg = 0; leg < len && !found; ++leg) {
        for (int32_t i = 0; i < ln; ++i) {
            px += d1[cou].x;
            py += d1[cou].y;
            if (im.pixel(px, py)) {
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

}  // namespace

void trace(pattern_state& ps, int32_t cut, layer_images& image, const files::program& names, raw_program* keep) {
    raw_program local;
    program prog{keep ? *keep : local};
    swp_stream records(prog);
    recogniser ffo(ps, records);
    if (!files::writable_target(names.name) || !prog.w.create_new(names.raw)) prog.fail_write();
    const char* fname = names.raw;
    prog.name = fname;

    // Width and height as the outline image's header gives them.
    outline im;
    im.xmax = image.g.xmax;
    im.ymax = static_cast<int32_t>(static_cast<uint32_t>(image.g.ymax) + 1u);
    im.xm = im.xmax / 8;
    im.buff = image.data.data();
    const size_t image_len = image.data.size();
    if (im.xm > 0 && im.ymax > 0) {
        im.cols = static_cast<int64_t>(im.xm) * 8;
        im.rows = static_cast<int64_t>(image_len) / im.xm;
        if (im.rows > im.ymax) im.rows = im.ymax;
    }

    raw_program& out = prog.raw;
    out.put(raw_program::start);
    // Row by row, byte by byte from the left, bit by bit from the top. The
    // pixels only go from set to clear, so empty words are passed over whole;
    // within a byte every bit is read afresh, as a chain may have cleared it.
    const int64_t xm = im.xm;
    for (int64_t r = 0; r < im.rows; ++r) {
        uint8_t* row = im.buff + r * xm;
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
                tracein(im, ffo, prog, px, py, cut);
                // The search always starts from the first pixel of the chain
                // just traced.
                while (nearsearch(im, &px, &py, 18)) tracein(im, ffo, prog, px, py, cut);
            }
        }
    }
    records.finish();
    prog.name = nullptr;
    if (!out.w.close()) {
        plat::remove_file(fname);
        fail_writing(fname, out.w.error_code());
    }
}

}  // namespace boardmill
