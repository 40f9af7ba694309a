// The stroke files between the passes: pen lines "U" and "D", the hatch
// section line "Q" and point lines "x y", each ended by CR LF. The reader
// reads every file the passes write, and any other text as the C library's
// line reading with "%u%u" would; the writer formats the point lines.
#pragma once

#include <cstdint>
#include <cstring>

#include "pixmill/digits.h"
#include "pixmill/job.h"
#include "platform/dosfile.h"
#include "platform/scan.h"

namespace pixmill {

// A point as the passes hold it: whole words (values 0..65535), since a
// pair of 16-bit halves read back as one word stalls the store forwarding
// of every point.
struct point {
    unsigned x, y;
};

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

// A pen or section line: the letter, then CR LF.
inline void put_letter(plat::text_writer& w, char c) {
    w.put(c);
    w.put('\n');
}

class stroke_reader {
public:
    // What a line is.
    static constexpr int16_t end = -1, point_line = 0, pen_line = 1, section_line = 2;

    // `pen` is the pen state before the first pen line.
    explicit stroke_reader(pen_state pen = 0) : pen_(pen) {}
    bool open(const char* name) { return in_.open(name); }
    void close() { in_.close(); }
    bool error() const { return in_.error(); }
    // The pen state of the last pen line read (1 down, 0 up).
    pen_state pen() const { return pen_; }

    // The next line: end, a point line (its numbers in x and y; a number
    // missing from the line keeps the one before), a pen line or the
    // section line. One line of at most 80 characters, CR bytes dropped and
    // 0x1A ending the text as the text stream does; a longer line is read
    // on as lines of its own, and a last line without its newline is
    // dropped. (Forced inline: the passes' loops call it for each of tens
    // of millions of lines.)
    [[gnu::always_inline]] int16_t next(uint16_t* x, uint16_t* y) {
        const uint8_t* p;
        size_t avail = in_.peek(&p);
        if (avail == 0) return end;
        if (avail >= 82) {
            int16_t r = quick_line(p, x, y);
            if (r != no_quick) return r;
        }
        return general_line(x, y);
    }

private:
    static constexpr int16_t no_quick = -2;

    // The leading decimal digits at q (at least 8 bytes readable), read
    // eight bytes at a time: their count (0 when none, or when all eight
    // are digits) and their value.
    static int swar_digits(const uint8_t* q, uint32_t& value) {
        uint64_t w;
        std::memcpy(&w, q, 8);
        uint64_t x = w ^ 0x3030303030303030ull;  // digits become 0..9
        // High bit of each byte that is no digit (x >= 10). A carry out of
        // a byte of 0x8A or more can only spoil bytes after it, and that
        // byte is flagged itself.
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

    // The lines the passes write, read in place: a pen or section letter,
    // or two numbers of blanks and digits, each line ended by CR LF.
    // Anything else (a CR inside a line, signs, tabs, long numbers, 0x1A,
    // long lines) is left to the general reader. `p` holds at least 82
    // bytes; everything looked at lies within the first 72, so the line
    // fits in the 80 characters of a line.
    [[gnu::always_inline]] int16_t quick_line(const uint8_t* p, uint16_t* x, uint16_t* y) {
        uint8_t c = p[0];
        if (c == 'U' || c == 'D' || c == 'Q') {
            if (p[1] != '\r' || p[2] != '\n') return no_quick;
            in_.skip(3);
            if (c == 'Q') return section_line;
            pen_ = c == 'D' ? 1 : 0;
            return pen_line;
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
        in_.skip(static_cast<size_t>(q + 2 - p));
        return point_line;
    }

    // Any line, character by character from the stream's buffer.
    int16_t general_line(uint16_t* x, uint16_t* y) {
        const uint8_t* p;
        char buff[80];
        int n = 0;
        for (size_t avail = in_.peek(&p);; avail = in_.peek(&p)) {
            if (avail == 0) return end;
            size_t i = 0;
            bool done = false;
            while (i < avail) {
                uint8_t c = p[i++];
                if (c == '\r') continue;
                if (c == 0x1A) {
                    in_.skip(i);
                    in_.end_text();
                    return end;
                }
                buff[n++] = static_cast<char>(c);
                if (c == '\n' || n == 80) {
                    done = true;
                    break;
                }
            }
            in_.skip(i);
            if (done) break;
        }
        if (buff[0] == 'U' || buff[0] == 'D') {
            pen_ = buff[0] == 'D' ? 1 : 0;
            return pen_line;
        }
        if (buff[0] == 'Q') return section_line;
        // "%u%u" over the line. A NUL would end the C string; stopping at
        // it as at any other character that is no blank, sign or digit
        // gives the same result.
        const char* q = buff;
        const char* e = buff + n;
        if (plat::scan_u16(q, e, *x)) plat::scan_u16(q, e, *y);
        return point_line;
    }

    plat::text_reader in_;
    pen_state pen_;
};

// Hands every line of `rd` to `sink` (see opt::stage), then end().
template <class Sink>
void feed(stroke_reader& rd, Sink& sink) {
    uint16_t x = 0, y = 0;  // a number missing from a line keeps the last one
    for (;;) {
        int16_t r = rd.next(&x, &y);
        if (r == stroke_reader::end) break;
        if (r == stroke_reader::section_line)
            sink.section();
        else if (r == stroke_reader::pen_line)
            sink.pen_line(rd.pen());
        else
            sink.point({x, y});
    }
    sink.end();
}

// The lines as a stroke file holds them.
struct text_sink {
    plat::text_writer& w;
    void point(point p) { put_point(w, p); }
    void pen_line(pen_state ud) { put_letter(w, ud == 1 ? 'D' : 'U'); }
    void section() { put_letter(w, 'Q'); }
    void end() {}
};

}  // namespace pixmill
