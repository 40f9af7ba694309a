// Passes 3 to 5: the pen-down paths of the stroke file are shortened. Runs
// of path points in one column (optx), in one row (opty) or at one equal
// step (optb) keep only their ends; travel points, pen lines and the hatch
// section line pass unchanged. Also the stroke line reader rowin.
#include "pixmill/job.h"
#include "platform/console.h"

namespace pixmill {

namespace {

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// One "%u" conversion as the C library does it: blanks skipped, an optional
// sign, at least one digit. The digits are taken as an unsigned long (64
// bits), which saturates on overflow; a minus sign negates it modulo 2^64;
// the int conversion keeps the low 32 bits and the 16-bit variable the low
// 16 of those. Without a digit the variable is left alone and the
// conversions stop.
bool scan_u(const char*& p, const char* end, uint16_t* out) {
    while (p < end && blank(*p)) ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    if (p == end || !digit(*p)) return false;
    uint64_t v = 0;
    bool over = false;
    for (; p < end && digit(*p); ++p) {
        unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (UINT64_MAX - d) / 10)
            over = true;
        else
            v = v * 10 + d;
    }
    if (over)
        v = UINT64_MAX;
    else if (neg)
        v = 0 - v;
    *out = static_cast<uint16_t>(v);
    return true;
}

struct point {
    uint16_t x, y;
};

void put_point(plat::text_writer& w, point p) {
    w.put_dec(p.x);
    w.put(' ');
    w.put_dec(p.y);
    w.put('\n');
}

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

[[noreturn]] void stroke_file_failed(plat::text_writer& w, const char* out) {
    job.vp.close();
    w.close();
    plat::remove_file(out);
    plat::out(msg::temp_open);
    plat::quit(1);
}

template <class Rule>
void optimise(const char* message, const char* in, const char* out) {
    plat::out(message);
    plat::text_writer w;
    if (!job.vp.open(in) || !w.create(out)) stroke_file_failed(w, out);
    Rule rule;
    uint16_t x = 0, y = 0;  // a number missing from a line keeps the last one
    for (;;) {
        int16_t r = rowin(&x, &y);
        if (r < 0) break;
        if (r == 2) {
            w.put('Q');
            w.put('\n');
        } else if (r == 1) {
            rule.flush(w);
            rule.pen();
            w.put(job.UD == 1 ? 'D' : 'U');
            w.put('\n');
        } else if (job.UD == 0) {
            put_point(w, {x, y});
            rule.travel();
        } else {
            rule.path(w, {x, y});
        }
    }
    // A stroke file cut short after a path keeps the points still pending.
    rule.flush(w);
    bool read_ok = !job.vp.error();
    job.vp.close();
    if (!w.close() || !read_ok) stroke_file_failed(w, out);
    plat::remove_file(in);
}

}  // namespace

int16_t rowin(uint16_t* x, uint16_t* y) {
    // One line of at most 80 characters; a longer one is read on as lines
    // of its own, and a last line without its newline is dropped.
    char buff[80];
    int n = 0;
    for (;;) {
        int c = job.vp.get();
        if (c < 0) return -1;
        buff[n++] = static_cast<char>(c);
        if (c == '\n' || n == 80) break;
    }
    if (buff[0] == 'U' || buff[0] == 'D') {
        job.UD = buff[0] == 'D' ? 1 : 0;
        return 1;
    }
    if (buff[0] == 'Q') return 2;
    // "%u%u" over the line as a C string: a NUL ends it.
    const char* p = buff;
    const char* end = buff;
    while (end < buff + n && *end) ++end;
    if (scan_u(p, end, x)) scan_u(p, end, y);
    return 0;
}

void optx() { optimise<line_rule<column_run>>("Pass 3\n", "swp.000", "swp0.000"); }
void opty() { optimise<line_rule<row_run>>("Pass 4\n", "swp0.000", "swp1.000"); }
void optb() { optimise<step_rule>("Pass 5\n", "swp1.000", "swp2.000"); }

}  // namespace pixmill
