// pixmill's program flow and its settings: the settings file
// "config.vct", the summary and the settings dialogue.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "pixmill/job.h"
#include "platform/console.h"
#include "platform/numtext.h"
#include "platform/dosfile.h"

namespace pixmill {

job_state job;
void reset_job() {
    job.~job_state();
    new (&job) job_state();
}

namespace {

[[noreturn]] void fail(const char* m, int status) {
    plat::out(m);
    plat::quit(status);
}

// ------------------------------------------------------------ numbers
//
// The conversions of the C library's sscanf on glibc, written out so that
// they do not depend on the library's version (a newer one takes "0b" in
// "%i"): "%i" with its 0x and 0 prefixes, "%u" decimal, and "%lf" on
// decimal text only. Each returns false when no number starts at the text.

constexpr auto is_blank = plat::c_blank;

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Skips blanks and a sign, then reads the magnitude in `base` (0: by
// prefix). The magnitude saturates at 2^64 - 1 (`over` tells that it did).
bool scan_magnitude(const char* s, int base, bool& neg, uint64_t& mag, bool& over) {
    const char* p = s;
    while (is_blank(*p)) ++p;
    neg = false;
    mag = 0;
    over = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (base == 0) {
        base = 10;
        if (*p == '0') {
            base = 8;
            // "0x" counts as a prefix only with a hex digit after it;
            // otherwise the "0" alone is the number.
            if ((p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
                base = 16;
                p += 2;
            }
        }
    }
    if (digit_value(*p) >= base) return false;
    for (; digit_value(*p) < base; ++p) {
        auto d = static_cast<uint64_t>(digit_value(*p));
        auto b = static_cast<uint64_t>(base);
        if (over || mag > (UINT64_MAX - d) / b) {
            over = true;
            continue;
        }
        mag = mag * b + d;
    }
    return true;
}

// "%i": a 64-bit long that sticks at its limits, cut to 16 bits.
bool scan_int(const char* s, int16_t& v) {
    bool neg, over;
    uint64_t mag;
    if (!scan_magnitude(s, 0, neg, mag, over)) return false;
    int64_t r;
    if (neg) {
        r = over || mag > (uint64_t{1} << 63) ? INT64_MIN : static_cast<int64_t>(0 - mag);
    } else {
        r = over || mag > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(mag);
    }
    v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(r)));
    return true;
}

// "%u": decimal, a minus negates modulo 2^64, sticking at 2^64 - 1; cut to
// 16 bits.
bool scan_uns(const char* s, uint16_t& v) {
    bool neg, over;
    uint64_t mag;
    if (!scan_magnitude(s, 10, neg, mag, over)) return false;
    uint64_t r = over ? UINT64_MAX : (neg ? 0 - mag : mag);
    v = static_cast<uint16_t>(r);
    return true;
}

// "%lf" on decimal text: sign, digits with at most one point and at least
// one digit, an exponent only when it has a digit. No hexadecimal, no inf
// or nan; a value beyond a double is infinity.
bool scan_float(const char* s, double& v) {
    const char* b;
    const char* e = plat::decimal_number(s, &b);
    if (!e) return false;
    v = std::strtod(std::string(b, e).c_str(), nullptr);
    return true;
}

// ------------------------------------------------------------ settings file

constexpr const char* config_name = "config.vct";
constexpr const char* config_temp = "config.vct.tmp";
constexpr int config_text_len = 80;  // characters of the file that are looked at

bool is_hatched() {
    return (job.EDGE == 'E' || job.EDGE == 'e') && (job.HATCH == 'H' || job.HATCH == 'h');
}

// Window sizes from the file fit the screen raster whatever they were:
// a multiple of 8, from 16 to `top`.
uint16_t fit_window(uint16_t v, uint16_t top) {
    v = static_cast<uint16_t>(v / 8 * 8);
    if (v < 16) return 16;
    if (v > top) return top;
    return v;
}

// Reads "config.vct" into the settings. A file that is missing or cannot
// be read gives the defaults, as an empty one does.
void read_config() {
    char text[config_text_len + 1] = {};
    plat::text_reader f;
    // Only a regular file is read: opening a named pipe would wait for a
    // writer.
    if (plat::readable_file(config_name) && f.open(config_name)) {
        for (int n = 0; n < config_text_len; ++n) {
            int c = f.get();
            if (c < 0) break;
            text[n] = c == '\n' ? ' ' : static_cast<char>(c);
        }
        f.close();
    }
    // A zero byte ends the text, as it ended the C string.
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');

    // After the first occurrence of `key`, or null.
    auto after = [&](char key) -> const char* {
        const char* p = std::strchr(text, key);
        return p ? p + 1 : nullptr;
    };
    auto uns = [&](char key, uint16_t dflt) {
        const char* p = after(key);
        uint16_t v;
        return p && scan_uns(p, v) ? v : dflt;
    };

    job.INVERZ = after('I') ? 'I' : 'N';
    job.MIRROR = after('M') ? 'M' : 'o';
    job.EDGE = after('E') ? 'E' : 'S';
    job.HATCH = after('H') ? 'H' : 'P';
    {
        const char* p = after('F');
        int16_t v;
        job.feed = p && scan_int(p, v) ? v : 100;
    }
    job.depth = static_cast<int16_t>(uns('C', 10));
    job.hdepth = static_cast<int16_t>(uns('Q', static_cast<uint16_t>(job.depth)));
    // The scale stands at the first S with a number after it: a line
    // written in surface mode has the mode letter S before its S field.
    job.scale = 1.0;
    for (const char* p = text; (p = std::strchr(p, 'S')) != nullptr; ++p) {
        double v;
        if (scan_float(p + 1, v)) {
            job.scale = v;
            break;
        }
    }
    job.htcstp = static_cast<int16_t>(uns('L', 8));
    if (job.htcstp <= 0) job.htcstp = 8;
    job.htcdsc = static_cast<int16_t>(uns('D', 8));
    job.XDIV = fit_window(uns('X', 200), 632);
    job.YDIV = fit_window(uns('Y', 200), 472);
}

// Writes the settings line through "config.vct.tmp", so that a failed
// write leaves the earlier file as it was. A failure is not reported: the
// run goes on without saving.
void write_config() {
    plat::remove_stale(config_temp);
    plat::text_writer f;
    if (!f.create(config_temp)) {
        plat::remove_file(config_temp);
        return;
    }
    f.printf("%c %c %c F%u C%u S%.2lf X%u Y%u ", job.INVERZ, job.MIRROR, job.EDGE,
             static_cast<unsigned>(static_cast<uint16_t>(job.feed)),
             static_cast<unsigned>(static_cast<uint16_t>(job.depth)), job.scale, unsigned{job.XDIV},
             unsigned{job.YDIV});
    if (is_hatched()) {
        f.printf("%c Q%u L%u D%u\n", job.HATCH, static_cast<unsigned>(static_cast<uint16_t>(job.hdepth)),
                 static_cast<unsigned>(static_cast<uint16_t>(job.htcstp)),
                 static_cast<unsigned>(static_cast<uint16_t>(job.htcdsc)));
    } else {
        f.put('\n');
    }
    bool ok = !f.failed();
    ok = f.close() && ok;
    if (!ok || !plat::rename_file(config_temp, config_name)) plat::remove_file(config_temp);
}

// ------------------------------------------------------------ dialogue

// One answer of at most num - 1 characters.
struct answer {
    char buff[39];
    explicit answer(int16_t num) { charin(buff, num); }
    bool empty() const { return buff[0] == 0; }
};

// A letter question: `set` holds the accepted letters; the answer is stored
// as typed.
void ask_letter(const char* prompt, const char* set, char& value) {
    for (;;) {
        plat::out(prompt);
        answer a(2);
        if (a.empty()) {
            plat::print("%c", value);
            return;
        }
        if (std::strchr(set, a.buff[0])) {
            value = a.buff[0];
            return;
        }
    }
}

// An integer question with base prefixes; `ok` tests the 16-bit value.
template <class Test>
void ask_int(const char* prompt, int16_t& value, Test ok) {
    for (;;) {
        plat::out(prompt);
        answer a(39);
        if (a.empty()) {
            plat::print("%u", static_cast<unsigned>(static_cast<uint16_t>(value)));
            return;
        }
        int16_t v;
        if (scan_int(a.buff, v) && ok(v)) {
            value = v;
            return;
        }
    }
}

// A window size: unsigned decimal, rounded down to a multiple of 8, then
// 16 to `top`. `empty_fmt` is printed for an empty answer; `after` after
// any other.
void ask_window(const char* prompt, uint16_t& value, uint16_t top, const char* empty_fmt, const char* after) {
    for (;;) {
        plat::out(prompt);
        answer a(39);
        if (a.empty()) {
            plat::print(empty_fmt, unsigned{value});
            return;
        }
        plat::out(after);
        uint16_t v;
        if (scan_uns(a.buff, v)) {
            v = static_cast<uint16_t>(v / 8 * 8);
            if (v >= 16 && v <= top) {
                value = v;
                return;
            }
        }
    }
}

void ask_scale() {
    for (;;) {
        plat::out("\nScale rate:");
        answer a(39);
        if (a.empty()) {
            plat::print("%.2lf", job.scale);
            return;
        }
        double v;
        if (scan_float(a.buff, v) && (v == 1.0 || v >= 2.0)) {
            job.scale = v;
            return;
        }
    }
}

bool is_edge() { return job.EDGE == 'E' || job.EDGE == 'e'; }

void dialogue() {
    ask_letter("(I)nverz or (N)ormal:", "IiNn", job.INVERZ);
    ask_letter("\n(M)irrored or (O)riginal:", "MmOo", job.MIRROR);
    ask_letter("\n(E)dge or (S)urface:", "EeSs", job.EDGE);
    if (is_edge()) ask_letter("\n(H)atched or (P)lain:", "HhPp", job.HATCH);
    ask_int("\nFeed rate:", job.feed, [](int16_t) { return true; });
    ask_int("\nCut depth:", job.depth, [](int16_t) { return true; });
    ask_scale();
    if (is_hatched()) {
        ask_int("\nHatch cut depth:", job.hdepth, [](int16_t v) { return v != 0 && v <= job.depth; });
        ask_int("\nHatch step:", job.htcstp, [](int16_t v) { return v > 0; });
    }
    // 639 and 479 are the Part's bounds; after rounding they are 632 and 472.
    ask_window("\nWindow X size:", job.XDIV, 639, "%u", "");
    ask_window("\nWindow Y size:", job.YDIV, 479, "%u\n", "\n");
}

void summary() {
    plat::print("\n%s %s %s\nFeed rate=%i[0.01mm/s]\nCut depth=%i[0.01mm]\nScale=%.2lf\n",
                job.INVERZ == 'I' || job.INVERZ == 'i' ? "Inverz" : "Normal",
                job.MIRROR == 'M' || job.MIRROR == 'm' ? "Mirrored" : "Original", is_edge() ? "Edge" : "Surface",
                int{job.feed}, int{job.depth}, job.scale);
    if (is_hatched()) {
        plat::print("Hatched\nHatch cut depth=%i\n", int{job.hdepth});
        plat::print("Hatch step=%i Hatch distance=%i\n", int{job.htcstp}, int{job.htcdsc});
    }
    plat::print("Size of window X=%u Y=%u [pixel]\n", unsigned{job.XDIV}, unsigned{job.YDIV});
    plat::out("Hit any key if it's OK, ESC if it's not or Space in case of reconfig\n");
}

// ------------------------------------------------------------ picture header

uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Header fields of the one kind of picture the passes can work (byte
// offsets into the BMP file).
constexpr int hdr_len = 62;      // file and info header with a two-entry colour table
constexpr int hdr_offset = 10;   // 32-bit offset of the pixel data
constexpr int hdr_width = 18;    // 32-bit width in pixels
constexpr int hdr_height = 22;   // 32-bit signed height; positive: bottom-up
constexpr int hdr_bits = 28;     // 16-bit bits per pixel
constexpr int hdr_compress = 30; // 32-bit compression, 0 = none

// True for a one-bit uncompressed bottom-up BMP whose geometry fits the
// 16-bit words the passes read.
bool supported(plat::raw_reader& f) {
    uint8_t h[hdr_len];
    if (!f.seek(0) || f.read(h, sizeof h) != sizeof h) return false;
    auto height = static_cast<int32_t>(le(h + hdr_height, 4));
    return h[0] == 'B' && h[1] == 'M' && le(h + hdr_bits, 2) == 1 && le(h + hdr_compress, 4) == 0 &&
           le(h + hdr_offset, 4) < 65536 && le(h + hdr_width, 4) >= 1 && le(h + hdr_width, 4) <= 65504 &&
           height >= 1 && height <= 65535;
}

uint16_t word_at(plat::raw_reader& f, uint64_t off) {
    uint8_t b[2] = {0, 0};
    f.seek(off);
    f.read(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

}  // namespace

void confin() {
    read_config();
    for (;;) {
        summary();
        plat::sound(200);
        plat::delay(500);
        plat::nosound();
        int key = plat::getch();
        if (key == 27) plat::quit(1);
        write_config();
        if (key != 32) return;
        dialogue();
    }
}

int main() {
    char name[39];
    plat::out("\nSource file:");
    charin(name, 39);
    // A name that is no regular file (a named pipe would keep the open
    // waiting) is a missing source.
    if (!plat::readable_file(name) || !job.fp.open(name)) fail(msg::missing_source, 1);
    if (!supported(job.fp)) {
        job.fp.close();
        fail(msg::unsupported, 1);
    }
    job.XREAL = word_at(job.fp, hdr_width);
    job.YMAX = word_at(job.fp, hdr_height);
    plat::print("\nPicture sizes X=%u Y=%u\n", unsigned{job.XREAL}, unsigned{job.YMAX});
    confin();
    bmp2file();
    debug_after(1);
    trace();
    job.fp.close();
    optx();
    opty();
    optb();
    debug_after(5);
    return ggen();
}

}  // namespace pixmill
