// Passes 3 to 5: the pen-down paths of the stroke file are shortened. Runs
// of path points in one column (optx), in one row (opty) or at one equal
// step (optb) keep only their ends; travel points, pen lines and the hatch
// section line pass unchanged. Also the stroke line reader rowin.
#include <cstring>

#include "pixmill/digits.h"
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

// Held as whole words (values 0..65535): a pair of 16-bit halves read back
// as one word stalls the store forwarding of every point.
struct point {
    unsigned x, y;
};

constexpr int16_t no_quick = -2;

// The leading decimal digits at q (at least 8 bytes readable), read eight
// bytes at a time: their count (0 when none, or when all eight are digits)
// and their value.
inline int swar_digits(const uint8_t* q, uint32_t& value) {
    uint64_t w;
    std::memcpy(&w, q, 8);
    uint64_t x = w ^ 0x3030303030303030ull;  // digits become 0..9
    // High bit of each byte that is no digit (x >= 10). A carry out of a
    // byte of 0x8A or more can only spoil bytes after it, and that byte is
    // flagged itself.
    uint64_t flags = ((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
    if (!flags) return 0;
    int n = __builtin_ctzll(flags) >> 3;
    if (n == 0) return 0;
    // The n digits moved to the top, zeros before them, then folded in
    // pairs, fours and eights (the first character is the lowest byte).
    uint64_t d = x << (64 - 8 * n);
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFull;
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFull;
    d = (d * 10000 + (d >> 32)) & 0x00000000FFFFFFFFull;
    value = static_cast<uint32_t>(d);
    return n;
}

// The lines the passes write, read in place: a pen or section letter, or
// two numbers of blanks and digits, each line ended by CR LF. Anything else
// (a CR inside a line, signs, tabs, long numbers, 0x1A, long lines) is left
// to the general reader. `p` holds at least 82 bytes; everything looked at
// lies within the first 72, so the line fits in rowin's 80 characters.
[[gnu::always_inline]] inline int16_t quick_line(const uint8_t* p, uint16_t* x, uint16_t* y) {
    uint8_t c = p[0];
    if (c == 'U' || c == 'D' || c == 'Q') {
        if (p[1] != '\r' || p[2] != '\n') return no_quick;
        job.vp.skip(3);
        if (c == 'Q') return 2;
        job.UD = c == 'D' ? 1 : 0;
        return 1;
    }
    const uint8_t* q = p;
    const uint8_t* const limit = p + 56;
    while (*q == ' ')
        if (++q == limit) return no_quick;
    uint32_t a, b;
    int n = swar_digits(q, a);
    if (n == 0) return no_quick;
    q += n;
    if (*q != ' ') return no_quick;
    while (*q == ' ')
        if (++q == limit) return no_quick;
    n = swar_digits(q, b);
    if (n == 0) return no_quick;
    q += n;
    if (q[0] != '\r' || q[1] != '\n') return no_quick;
    *x = static_cast<uint16_t>(a);
    *y = static_cast<uint16_t>(b);
    job.vp.skip(static_cast<size_t>(q + 2 - p));
    return 0;
}

// "%u %u\n" on a text stream.
[[gnu::always_inline]] inline void put_point(plat::text_writer& w, point p) {
    uint8_t* b = w.reserve(16);
    uint8_t* o = put_u16(b, p.x);
    *o++ = ' ';
    o = put_u16(o, p.y);
    *o++ = '\r';
    *o++ = '\n';
    w.commit(static_cast<size_t>(o - b));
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

// rowin itself, inlined into the passes' loops (forced: clang leaves it
// out of line, a call for each of tens of millions of lines).
[[gnu::always_inline]] inline int16_t read_line(uint16_t* x, uint16_t* y) {
    // One line of at most 80 characters, CR bytes dropped and 0x1A ending
    // the text as the text stream does; a longer line is read on as lines
    // of its own, and a last line without its newline is dropped. The
    // stream's buffer is scanned in place: tens of millions of lines pass
    // here.
    const uint8_t* p;
    size_t avail = job.vp.peek(&p);
    if (avail == 0) return -1;
    if (avail >= 82) {
        int16_t r = quick_line(p, x, y);
        if (r != no_quick) return r;
    }
    char buff[80];
    int n = 0;
    for (;; avail = job.vp.peek(&p)) {
        if (avail == 0) return -1;
        size_t i = 0;
        bool done = false;
        while (i < avail) {
            uint8_t c = p[i++];
            if (c == '\r') continue;
            if (c == 0x1A) {
                job.vp.skip(i);
                job.vp.end_text();
                return -1;
            }
            buff[n++] = static_cast<char>(c);
            if (c == '\n' || n == 80) {
                done = true;
                break;
            }
        }
        job.vp.skip(i);
        if (done) break;
    }
    if (buff[0] == 'U' || buff[0] == 'D') {
        job.UD = buff[0] == 'D' ? 1 : 0;
        return 1;
    }
    if (buff[0] == 'Q') return 2;
    // "%u%u" over the line. A NUL would end the C string; stopping at it
    // as at any other character that is no blank, sign or digit gives the
    // same result.
    const char* q = buff;
    const char* end = buff + n;
    if (scan_u(q, end, x)) scan_u(q, end, y);
    return 0;
}

template <class Rule>
void optimise(const char* message, const char* in, const char* out) {
    plat::out(message);
    plat::text_writer w;
    if (!job.vp.open(in) || !w.create(out)) stroke_file_failed(w, out);
    Rule rule;
    uint16_t x = 0, y = 0;  // a number missing from a line keeps the last one
    for (;;) {
        int16_t r = read_line(&x, &y);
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

int16_t rowin(uint16_t* x, uint16_t* y) { return read_line(x, y); }

void optx() { optimise<line_rule<column_run>>("Pass 3\n", "swp.000", "swp0.000"); }
void opty() { optimise<line_rule<row_run>>("Pass 4\n", "swp0.000", "swp1.000"); }
void optb() { optimise<step_rule>("Pass 5\n", "swp1.000", "swp2.000"); }

}  // namespace pixmill
