// Pass 6: the last stroke file becomes the milling program "m.mil". Pen
// lines become Z moves, points scaled X/Y moves without a G word (they move
// in the mode of the last G word), and the hatch section line switches the
// plunge depth. The program is written under a temporary name (a working
// file: created afresh, removed by any failure or signal) and takes the
// place of "m.mil" by rename only when complete. Whatever stands at
// "m.mil" is replaced so, as it always was: a named pipe there is not
// waited on.
#include "pixmill/ggen2.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "pixmill/digits.h"
#include "pixmill/messages.h"
#include "pixmill/optimize.h"
#include "pixmill/strokes.h"
#include "platform/console.h"

namespace pixmill {

namespace {

// A scaled coordinate: the product as a double, truncated toward zero. A
// product that would not truncate into 0..65535 (NaN and infinities
// included) has no place on the machine.
bool scaled(uint16_t v, double scale, uint16_t& out) {
    double p = static_cast<double>(v) * scale;
    if (!(p > -1.0 && p < 65536.0)) return false;
    out = static_cast<uint16_t>(static_cast<int32_t>(p));
    return true;
}

// The decimal text of the scaled value of each stroke coordinate, worked
// out when the coordinate first occurs: a program of tens of millions of
// lines uses a few thousand coordinates, so most lines are two copies.
// len 0: not yet worked out; len 255: out of range.
struct coord_text {
    uint8_t len;
    uint8_t digits[7];
};

class coord_table {
public:
    // Mirrored values are taken about `xmax`.
    coord_table(double scale, bool mirror, uint16_t xmax) : scale_(scale), mirror_(mirror), xmax_(xmax), text_(65536) {}
    // The text for stroke value v, or nullptr when its product is out of
    // range.
    const coord_text* get(uint16_t v) {
        coord_text& t = text_[v];
        if (t.len == 0) fill(t, mirror_ ? static_cast<uint16_t>(xmax_ - v) : v);
        return t.len == 255 ? nullptr : &t;
    }

private:
    void fill(coord_text& t, uint16_t v) const {
        uint16_t s;
        if (!scaled(v, scale_, s)) {
            t.len = 255;
            return;
        }
        t.len = static_cast<uint8_t>(put_u16(t.digits, s) - t.digits);
    }
    double scale_;
    bool mirror_;
    uint16_t xmax_;
    std::vector<coord_text> text_;
};

// "X%u Y%u\n", CR LF on disk: most lines of a program are these.
void put_xy(plat::text_writer& w, const coord_text& x, const coord_text& y) {
    uint8_t* const b = w.reserve(24);
    uint8_t* o = b;
    *o = 'X';
    std::memcpy(o + 1, x.digits, 7);
    o += 1 + x.len;
    o[0] = ' ';
    o[1] = 'Y';
    std::memcpy(o + 2, y.digits, 7);
    o += 2 + y.len;
    o[0] = '\r';
    o[1] = '\n';
    w.commit(static_cast<size_t>(o + 2 - b));
}

// A program abandoned: its temporary file and the strokes it was made of
// removed, the earlier program left as it was.
int failed(working_files& work, stroke_reader& rd, plat::text_writer& w, const char* temp, const char* strokes,
           const plat::message& m) {
    rd.close();
    w.close();
    work.remove(temp);
    work.remove(strokes);
    plat::out(plat::format(m));
    return m.status;
}

// Thrown by the program writer at a coordinate that has no place on the
// machine: the program is abandoned there.
struct out_of_range_stop {};

// Pass 6 as a line sink (see opt::stage): pen lines become Z moves, points
// scaled X/Y moves, and the section line switches the plunge depth.
class program_sink {
public:
    program_sink(const settings& s, const grid& g, plat::text_writer& w)
        : s_(s), w_(w), depth_(s.depth), cols_(s.scale, s.mirrored(), g.XMAX), rows_(s.scale, false, g.XMAX) {}
    void start() {
        w_.write("G29 F");
        w_.put_dec(static_cast<uint16_t>(s_.feed));
        w_.put('\n');
    }
    void point(point p) {
        // The first point (0, 0) is skipped, by its stroke-file value.
        if (p.x == 0 && p.y == 0 && att_ == 0) return;
        const coord_text* tx = cols_.get(static_cast<uint16_t>(p.x));
        const coord_text* ty = rows_.get(static_cast<uint16_t>(p.y));
        if (!tx || !ty) throw out_of_range_stop{};
        put_xy(w_, *tx, *ty);
        att_ = 1;
    }
    void pen_line(pen_state ud) {
        if (ud == 1) {
            w_.write("G00 Z0\nG01 Z-");
            w_.put_dec_signed(depth_);
            w_.put('\n');
        } else {
            w_.write("G00 Z200\n");
        }
    }
    void section() { depth_ = s_.hdepth; }
    void end() { w_.write("G00 Z2000\nG00 X0 Y0\n"); }

private:
    const settings& s_;
    plat::text_writer& w_;
    int16_t att_ = 0;  // no X/Y line written yet
    int16_t depth_;    // the plunge depth: the hatch depth from the section line on
    coord_table cols_, rows_;
};

// Creates and removes `name` where the pass that writes it would create
// it, so that whatever stops that pass stops the run at the same place.
bool probe(working_files& work, const char* name) {
    plat::text_writer t;
    bool ok = work.create(t, name);
    t.close();
    work.remove(name);
    return ok;
}

}  // namespace

int ggen(const settings& s, const grid& g, working_files& work, const program_files& f, pen_state pen) {
    announce("Pass 6\n");
    plat::text_writer w;
    stroke_reader rd(pen);
    if (!rd.open(f.strokes) || !work.create(w, f.temp)) return failed(work, rd, w, f.temp, f.strokes, msg::temp_open);
    program_sink program(s, g, w);
    program.start();
    try {
        feed(rd, program);
    } catch (const out_of_range_stop&) {
        return failed(work, rd, w, f.temp, f.strokes, msg::out_of_range);
    }
    bool read_ok = !rd.error();
    rd.close();
    if (!w.close() || !read_ok || !work.rename(f.temp, f.program))
        return failed(work, rd, w, f.temp, f.strokes, msg::temp_open);
    return work.remove(f.strokes) ? 0 : 1;
}

int optimise_and_program(const settings& s, const grid& g, working_files& work, const chain_files& f, pen_state pen) {
    stroke_reader rd(pen);
    const plat::message* stop = nullptr;
    announce("Pass 3\n");
    if (!rd.open(f.traced) || !probe(work, f.columns)) stop = &msg::temp_open;
    if (!stop) {
        announce("Pass 4\n");
        if (!probe(work, f.rows)) stop = &msg::temp_open;
    }
    if (!stop) {
        announce("Pass 5\n");
        if (!probe(work, f.steps)) stop = &msg::temp_open;
    }
    if (stop) {
        rd.close();
        fail(*stop);
    }
    announce("Pass 6\n");
    plat::text_writer w;
    auto give_up = [&](const plat::message& m) { return failed(work, rd, w, f.temp, f.traced, m); };
    if (!work.create(w, f.temp)) return give_up(msg::temp_open);
    program_sink program(s, g, w);
    program.start();
    // Every stage starts with the pen state the run hands on; the traced
    // file opens with a pen line, so no stage ever looks at it.
    opt::steps<program_sink> p5{program, pen};
    opt::rows<decltype(p5)> p4{p5, pen};
    opt::columns<decltype(p4)> p3{p4, pen};
    try {
        feed(rd, p3);
    } catch (const out_of_range_stop&) {
        return give_up(msg::out_of_range);
    }
    bool read_ok = !rd.error();
    rd.close();
    if (!w.close() || !read_ok || !work.rename(f.temp, f.program)) return give_up(msg::temp_open);
    work.remove(f.traced);
    return 0;
}

}  // namespace pixmill
