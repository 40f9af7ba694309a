// Passes 3 to 5: the pen-down paths of the stroke file are shortened.
#include "pixmill/optimize.h"

#include "pixmill/messages.h"
#include "pixmill/strokes.h"
#include "platform/console.h"

namespace pixmill {

namespace {

// The run rules: each gets the path points of one pen-down stretch and
// writes what is kept of them.
struct column_run {
    static bool same(point a, point b) { return a.x == b.x; }
};
struct row_run {
    static bool same(point a, point b) { return a.y == b.y; }
};

// Runs sharing a column (or row): pos 1 holds the first point, pos 2 the
// first and the last point of a run.
template <class Same>
struct line_rule {
    int pos = -1;
    point first{}, last{};
    void flush(plat::text_writer& w) {
        if (pos >= 1) put_point(w, first);
        if (pos == 2) put_point(w, last);
    }
    void pen() { pos = 0; }
    void travel() {}
    void path(plat::text_writer& w, point p) {
        switch (pos) {
        case 0:
            first = p;
            pos = 1;
            break;
        case 1:
            if (Same::same(p, first)) {
                last = p;
                pos = 2;
            } else {
                put_point(w, first);
                first = p;
            }
            break;
        case 2:
            if (Same::same(p, first)) {
                last = p;
            } else {
                put_point(w, first);
                put_point(w, last);
                first = p;
                pos = 1;
            }
            break;
        default:  // before the first pen line: dropped
            break;
        }
    }
};

// Runs at one equal step, the steps taken modulo 65536: a run is seen from
// its third point, so the point that begins the equal steps is written
// before it.
struct step_rule {
    int pos = -1;
    point first{}, last{};
    uint16_t ox = 0, oy = 0;
    void flush(plat::text_writer& w) {
        if (pos >= 1) put_point(w, first);
        if (pos == 2) put_point(w, last);
    }
    void pen() {
        pos = 0;
        ox = oy = 0;
    }
    void travel() { ox = oy = 0; }
    void path(plat::text_writer& w, point p) {
        if (pos < 0) return;
        if (pos == 0) {
            first = p;
            ox = oy = 0;
            pos = 1;
            return;
        }
        point from = pos == 1 ? first : last;
        uint16_t dx = static_cast<uint16_t>(p.x - from.x), dy = static_cast<uint16_t>(p.y - from.y);
        if (dx == ox && dy == oy) {
            last = p;
            pos = 2;
        } else {
            put_point(w, first);
            if (pos == 2) put_point(w, last);
            first = p;
            pos = 1;
        }
        ox = dx;
        oy = dy;
    }
};

[[noreturn]] void stroke_file_failed(working_files& work, stroke_reader& r, plat::text_writer& w, const char* out) {
    r.close();
    w.close();
    work.remove(out);
    fail(msg::temp_open);
}

template <class Rule>
pen_state optimise(working_files& work, const char* message, const char* in, const char* out, pen_state pen) {
    announce(message);
    plat::text_writer w;
    stroke_reader rd(pen);
    if (!rd.open(in) || !work.create(w, out)) stroke_file_failed(work, rd, w, out);
    Rule rule;
    uint16_t x = 0, y = 0;  // a number missing from a line keeps the last one
    for (;;) {
        int16_t r = rd.next(&x, &y);
        if (r == stroke_reader::end) break;
        if (r == stroke_reader::section_line) {
            put_letter(w, 'Q');
        } else if (r == stroke_reader::pen_line) {
            rule.flush(w);
            rule.pen();
            put_letter(w, rd.pen() == 1 ? 'D' : 'U');
        } else if (rd.pen() == 0) {
            put_point(w, {x, y});
            rule.travel();
        } else {
            rule.path(w, {x, y});
        }
    }
    // A stroke file cut short after a path keeps the points still pending.
    rule.flush(w);
    bool read_ok = !rd.error();
    rd.close();
    if (!w.close() || !read_ok) stroke_file_failed(work, rd, w, out);
    work.remove(in);
    return rd.pen();
}

}  // namespace

pen_state optx(working_files& work, const char* in, const char* out, pen_state pen) {
    return optimise<line_rule<column_run>>(work, "Pass 3\n", in, out, pen);
}
pen_state opty(working_files& work, const char* in, const char* out, pen_state pen) {
    return optimise<line_rule<row_run>>(work, "Pass 4\n", in, out, pen);
}
pen_state optb(working_files& work, const char* in, const char* out, pen_state pen) {
    return optimise<step_rule>(work, "Pass 5\n", in, out, pen);
}

}  // namespace pixmill
