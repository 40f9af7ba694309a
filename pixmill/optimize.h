// Passes 3 to 5: the pen-down paths of a stroke file are shortened. Runs of
// path points in one column (optx), in one row (opty) or at one equal step
// (optb) keep only their ends; travel points, pen lines and the hatch
// section line pass unchanged.
#pragma once

#include "pixmill/job.h"
#include "pixmill/strokes.h"
#include "pixmill/working.h"

namespace pixmill {

// Each reads the stroke file `in`, writes `out` and removes `in` (both
// working files); `pen` is the pen state before the first pen line of `in`,
// and the pen state after its last one is returned. A failure removes `out`
// and ends the run.
pen_state optx(working_files& work, const char* in, const char* out, pen_state pen);
pen_state opty(working_files& work, const char* in, const char* out, pen_state pen);
pen_state optb(working_files& work, const char* in, const char* out, pen_state pen);

// The passes as stages over stroke lines, each taking the lines of the one
// before as its reader would read them from that pass's file, and handing
// on to the next what it would write: a line sink has point(p),
// pen_line(ud), section() and end().
namespace opt {

// The run rules: each gets the path points of one pen-down stretch and
// hands on what is kept of them.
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
    template <class Out>
    void flush(Out& w) {
        if (pos >= 1) w.point(first);
        if (pos == 2) w.point(last);
    }
    void pen() { pos = 0; }
    void travel() {}
    template <class Out>
    void path(Out& w, point p) {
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
                w.point(first);
                first = p;
            }
            break;
        case 2:
            if (Same::same(p, first)) {
                last = p;
            } else {
                w.point(first);
                w.point(last);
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
    template <class Out>
    void flush(Out& w) {
        if (pos >= 1) w.point(first);
        if (pos == 2) w.point(last);
    }
    void pen() {
        pos = 0;
        ox = oy = 0;
    }
    void travel() { ox = oy = 0; }
    template <class Out>
    void path(Out& w, point p) {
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
            w.point(first);
            if (pos == 2) w.point(last);
            first = p;
            pos = 1;
        }
        ox = dx;
        oy = dy;
    }
};

template <class Rule, class Next>
struct stage {
    Next& next;
    pen_state pen;  // as the stage's reader would hold it
    Rule rule{};
    void point(point p) {
        if (pen == 0) {
            next.point(p);
            rule.travel();
        } else {
            rule.path(next, p);
        }
    }
    void pen_line(pen_state ud) {
        rule.flush(next);
        rule.pen();
        pen = ud;
        next.pen_line(ud);
    }
    void section() { next.section(); }
    // A stroke file cut short after a path keeps the points still pending.
    void end() {
        rule.flush(next);
        next.end();
    }
};

template <class Next>
using columns = stage<line_rule<column_run>, Next>;
template <class Next>
using rows = stage<line_rule<row_run>, Next>;
template <class Next>
using steps = stage<step_rule, Next>;

}  // namespace opt

}  // namespace pixmill
