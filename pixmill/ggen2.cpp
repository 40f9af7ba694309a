// Pass 6: the last stroke file becomes the milling program "m.mil". Pen
// lines become Z moves, points scaled X/Y moves without a G word (they move
// in the mode of the last G word), and the hatch section line switches the
// plunge depth. The program is written under a temporary name and takes the
// place of "m.mil" only when complete.
#include "pixmill/ggen2.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "pixmill/digits.h"
#include "pixmill/messages.h"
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

int failed(working_files& work, stroke_reader& rd, plat::text_writer& w, const program_files& f, const message& m) {
    rd.close();
    w.close();
    work.remove(f.temp);
    work.remove(f.strokes);
    plat::out(m.text);
    return m.status;
}

}  // namespace

int ggen(const settings& s, const grid& g, working_files& work, const program_files& f, pen_state pen) {
    int16_t att = 0;  // no X/Y line written yet
    // The plunge depth: the hatch depth from the section line on.
    int16_t depth = s.depth;
    announce("Pass 6\n");
    plat::text_writer w;
    stroke_reader rd(pen);
    if (!rd.open(f.strokes) || !work.create(w, f.temp)) return failed(work, rd, w, f, msg::temp_open);
    w.write("G29 F");
    w.put_dec(static_cast<uint16_t>(s.feed));
    w.put('\n');
    coord_table cols(s.scale, s.mirrored(), g.XMAX), rows(s.scale, false, g.XMAX);
    uint16_t x = 0, y = 0;
    for (;;) {
        int16_t r = rd.next(&x, &y);
        if (r == stroke_reader::end) break;
        if (r == stroke_reader::section_line) {
            depth = s.hdepth;
        } else if (r == stroke_reader::pen_line) {
            if (rd.pen() == 1) {
                w.write("G00 Z0\nG01 Z-");
                w.put_dec_signed(depth);
                w.put('\n');
            } else {
                w.write("G00 Z200\n");
            }
        } else {
            // The first point (0, 0) is skipped, by its stroke-file value.
            if (x == 0 && y == 0 && att == 0) continue;
            const coord_text* tx = cols.get(x);
            const coord_text* ty = rows.get(y);
            if (!tx || !ty) return failed(work, rd, w, f, msg::out_of_range);
            put_xy(w, *tx, *ty);
            att = 1;
        }
    }
    w.write("G00 Z2000\nG00 X0 Y0\n");
    bool read_ok = !rd.error();
    rd.close();
    if (!w.close() || !read_ok || !work.rename(f.temp, f.program)) return failed(work, rd, w, f, msg::temp_open);
    return work.remove(f.strokes) ? 0 : 1;
}

}  // namespace pixmill
