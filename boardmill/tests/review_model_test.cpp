// The whole board job against a plain, slow model written pixel by pixel and
// line by line from the rules: the plot reader, the bounds, the float line
// drawer, the gap closing, the edge rule, the combiner, the tracer with its
// pattern state carried across chains and layers, the post-processor and the
// drill writer. Generated boards run through the real program and every file
// and the standard output must match the model byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "boardmill/plot.h"
#include "boardmill/srcbord.h"
#include "boardmill/trace.h"
#include "boardmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

namespace model {

// ---------------------------------------------------------------- plot files

struct point {
    int32_t x, y, mod;
};

struct bytes_in {
    const std::string& s;
    size_t pos = 0;
    int get() { return pos < s.size() ? static_cast<uint8_t>(s[pos++]) : -1; }
};

// One plot line: CR or LF ends it, other control bytes are dropped, a final
// ";" goes, 79 characters at most.
int rowin(char* buff, bytes_in& in) {
    int i = 0;
    for (;;) {
        if (i == 79) {
            buff[79] = 0;
            return 0;
        }
        int c = in.get();
        if (c < 0) return -1;
        if (c == 13 || c == 10) {
            buff[i] = 0;
            if (i > 0 && buff[i - 1] == ';') buff[i - 1] = 0;
            return 0;
        }
        if (c < 32) continue;
        buff[i++] = static_cast<char>(c);
    }
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// A long as the C library reads it with base 0, in 64 bits, sticking at the
// limits; false when no number starts at p.
bool read_long(const char*& p, int64_t& v) {
    const char* s = p;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') {
        neg = *s == '-';
        ++s;
    }
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit_value(s[2]) < 16) {
        base = 16;
        s += 2;
    } else if (s[0] == '0') {
        base = 8;
    }
    if (digit_value(*s) >= base) return false;
    unsigned __int128 mag = 0;
    const unsigned __int128 cap = static_cast<unsigned __int128>(1) << 64;
    for (; digit_value(*s) < base; ++s) {
        mag = mag * static_cast<unsigned>(base) + static_cast<unsigned>(digit_value(*s));
        if (mag > cap) mag = cap;
    }
    if (neg) {
        v = mag >= (static_cast<unsigned __int128>(1) << 63) ? INT64_MIN : -static_cast<int64_t>(mag);
    } else {
        v = mag > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(mag);
    }
    p = s;
    return true;
}

int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

int values(int32_t& mod, int32_t& x, int32_t& y, bytes_in& in) {
    char buff[80];
    for (;;) {
        if (rowin(buff, in) == -1) return 1;
        mod = 2;
        if (upper(buff[0]) == 'P' && upper(buff[1]) == 'U') mod = 0;
        if (upper(buff[0]) == 'P' && upper(buff[1]) == 'D') mod = 1;
        if (mod == 2) continue;
        if (std::strlen(buff) >= 6) {
            const char* p = buff + 5;
            int64_t v;
            if (read_long(p, v)) {
                x = wrap32(v);
                if (*p == ',') {
                    ++p;
                    if (read_long(p, v)) y = wrap32(v);
                }
            }
        }
        return 0;
    }
}

struct plot {
    std::vector<point> recs;  // N + 1
    int32_t rnum = 0;         // N
};

plot upload(const std::string& file) {
    plot p;
    bytes_in in{file};
    int32_t mod = 0, x = 0, y = 0;
    int32_t count = 0;
    int r;
    do {
        r = values(mod, x, y, in);
        p.recs.push_back({x, y, mod});
        ++count;
    } while (r == 0);
    p.rnum = count - 1;
    return p;
}

struct bounds {
    int32_t width = 0, height = 0, xdif = 0, ydif = 0;
    int64_t wide = 0, high = 0;  // before any cut to 32 bits
};

bounds srcbord(plot& p) {
    int64_t xmin = 1000000, ymin = 1000000, xmax = -1000000, ymax = -1000000;
    for (int32_t i = 0; i <= p.rnum - 2; ++i) {
        const point& q = p.recs[static_cast<size_t>(i)];
        if (q.x < xmin) xmin = q.x;
        if (q.y < ymin) ymin = q.y;
        if (q.x > xmax) xmax = q.x;
        if (q.y > ymax) ymax = q.y;
    }
    for (int32_t i = 0; i <= p.rnum - 2; ++i) {
        point& q = p.recs[static_cast<size_t>(i)];
        q.x = static_cast<int32_t>(q.x - (xmin - 20));
        q.y = static_cast<int32_t>(q.y - (ymin - 20));
    }
    bounds b;
    b.xdif = static_cast<int32_t>(xmin - 20);
    b.ydif = static_cast<int32_t>(ymin - 20);
    int64_t w = xmax - xmin + 40;
    w = w + 32 - w % 32;
    b.wide = w;
    b.high = ymax - ymin + 40;
    b.width = static_cast<int32_t>(w);
    b.height = static_cast<int32_t>(b.high);
    return b;
}

// ---------------------------------------------------------------- images

// A board image: a pixel per byte, rows bottom-up, and its header values.
struct picture {
    int32_t w = 0, h = 0;  // h: rows held (header height)
    std::vector<uint8_t> px;
    uint8_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }
};

bool off_raster = false;  // a line left the raster (the generated boards never do)

void crtpoints(picture& im, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t sx = x1 > x2 ? -1 : 1;
    int32_t sy = y1 > y2 ? -1 : 1;
    int32_t k1 = x2 > x1 ? x2 - x1 : x1 - x2;
    int32_t k2 = y2 > y1 ? y2 - y1 : y1 - y2;
    bool ymajor = false;
    if (k2 > k1) {
        std::swap(k1, k2);
        std::swap(sx, sy);
        ymajor = true;
    }
    // The exact quotient rounded once to float.
    float d = k1 == 0 ? 0.0f : static_cast<float>(static_cast<double>(k2) * sy / static_cast<double>(k1));
    float x = static_cast<float>(x1), y = static_cast<float>(y1);
    const float major = static_cast<float>(sx);
    for (int32_t i = 0; i < k1; ++i) {
        if (ymajor) {
            y = y + major;
            x = x + d;
        } else {
            x = x + major;
            y = y + d;
        }
        int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
        if (px < 0 || py < 0 || px >= im.w || py >= im.h) {
            off_raster = true;
            continue;
        }
        im.at(px, py) = 1;
    }
}

picture mkimg(const plot& p, const bounds& b, int32_t cl) {
    picture im;
    im.w = b.width;
    im.h = b.height + 1;
    im.px.assign(static_cast<size_t>(im.w) * static_cast<size_t>(im.h), 0);
    int32_t px = 0, py = 0;
    for (int32_t i = 0; i <= p.rnum - 2; ++i) {
        const point& q = p.recs[static_cast<size_t>(i)];
        if (q.mod == 1) crtpoints(im, px, py, q.x, q.y);
        px = q.x;
        py = q.y;
    }
    const int32_t ymax = b.height;
    for (int32_t x = 0; x < im.w; ++x) {
        int32_t last = -1;
        for (int32_t y = 0; y < ymax; ++y) {
            if (!im.at(x, y)) continue;
            if (last >= 0 && y - last < cl)
                for (int32_t r = last + 1; r < y; ++r) im.at(x, r) = 1;
            last = y;
        }
    }
    for (int32_t y = 0; y < ymax; ++y) {
        int32_t last = -1;
        for (int32_t x = 0; x < im.w; ++x) {
            if (!im.at(x, y)) continue;
            if (last >= 0 && x - last < cl)
                for (int32_t c = last + 1; c < x; ++c) im.at(c, y) = 1;
            last = x;
        }
    }
    return im;
}

std::string bmp(const picture& im) {
    const uint32_t xm = static_cast<uint32_t>(im.w) / 8;
    const uint32_t data = xm * static_cast<uint32_t>(im.h);
    std::string f(62, '\0');
    f[0] = 'B';
    f[1] = 'M';
    fixture::put32(f, 2, 62 + data);
    fixture::put32(f, 10, 62);
    fixture::put32(f, 14, 40);
    fixture::put32(f, 18, static_cast<uint32_t>(im.w));
    fixture::put32(f, 22, static_cast<uint32_t>(im.h));
    f[26] = 1;
    f[28] = 1;
    fixture::put32(f, 34, data);
    f[54] = f[55] = f[56] = static_cast<char>(0xFF);
    std::string d(data, '\0');
    for (int32_t y = 0; y < im.h; ++y)
        for (int32_t x = 0; x < im.w; ++x)
            if (im.px[static_cast<size_t>(y) * static_cast<size_t>(im.w) + static_cast<size_t>(x)])
                d[static_cast<size_t>(y) * xm + static_cast<size_t>(x) / 8] |= static_cast<char>(128 >> (x % 8));
    return f + d;
}

// The edge rule, step by step, along rows (horizontal) or up columns.
void edge(picture& im, int32_t ymax, bool rows) {
    const int32_t lines = rows ? ymax : im.w, len = rows ? im.w : ymax;
    for (int32_t l = 0; l < lines; ++l) {
        int state = 0;
        for (int32_t i = 0; i < len; ++i) {
            uint8_t& p = rows ? im.at(i, l) : im.at(l, i);
            int b = p;
            if (b == state) {
                p = 0;
            } else if (state == 1) {
                p = 1;
            } else {
                if (i > 0) (rows ? im.at(i - 1, l) : im.at(l, i - 1)) = 1;
                p = 0;
            }
            state = b;
        }
    }
}

// ---------------------------------------------------------------- tracer

struct swp {
    int32_t llen, lnum, ldir, sdir, wx, wy;
};

struct ff {
    int32_t x, y, len, dir;
};

struct tracer {
    // The pattern the runs are matched against. It is never reset: it
    // carries over from chain to chain and from layer to layer.
    swp s{};
    std::vector<ff> runs;    // the runs of the chain being traced
    size_t in_pattern = 0;   // runs since the chain's start or its last corner
    std::vector<swp> file;       // "trace.swp" of the chain being traced
    std::vector<swp> last_file;  // of the last chain traced in the run
    bool any_chain = false;
    long near_found = 0, edge_ends = 0;  // how often these paths ran

    // The image being traced.
    int32_t xmax = 0, ymax = 0, xm = 0;
    std::vector<uint8_t> buff;
    std::string out;

    // The first two runs of a pattern shape it: a single step gives the
    // step direction, a longer run the long length and direction.
    void learn(const ff& r) {
        if (r.len == 1) s.sdir = r.dir;
        if (r.len > 1) {
            s.llen = r.len;
            s.ldir = r.dir;
            s.lnum = 1;
        }
    }

    // The rules of the straight-line recogniser for each new run of a chain:
    // - the chain's first run fits and starts the pattern (one long run);
    // - a run of the long length fits right after a single step when it goes
    //   in the long direction, and counts one more long run;
    // - any other run fits after a run within one step of the long length
    //   when it goes in the step direction;
    // - a run that does not fit makes a corner record at its start; after a
    //   single step the corner goes to the step's start instead, and a second
    //   record at the run's start follows as a one-step pattern in the old
    //   step direction. The run then starts the next pattern.
    void add_run(const ff& r) {
        const bool chain_start = in_pattern == 0;
        if (chain_start) s.lnum = 1;
        if (in_pattern <= 1) learn(r);
        bool fits = chain_start;
        const int32_t before = chain_start ? 0 : runs.back().len;
        if (!chain_start) {
            if (r.len == s.llen) {
                if (before == 1 && r.dir == s.ldir) {
                    fits = true;
                    s.lnum += 1;
                }
            } else {
                fits = std::abs(int64_t{before} - s.llen) <= 1 && r.dir == s.sdir;
            }
        }
        ff step = chain_start ? ff{} : runs.back();
        runs.push_back(r);
        ++in_pattern;
        if (fits) return;
        in_pattern = 1;
        if (before == 1) {
            s.wx = step.x;
            s.wy = step.y;
            file.push_back(s);
        }
        if (before != 1 || step.x != r.x || step.y != r.y) {
            if (before == 1) {
                s.llen = 1;
                s.lnum = 1;
                s.ldir = s.sdir;
                s.sdir = 0;
            }
            s.wx = r.x;
            s.wy = r.y;
            file.push_back(s);
        }
        learn(r);
    }

    void con() {
        for (const swp& r : file) {
            s = r;
            out += "G01 X" + std::to_string(s.wx) + " Y" + std::to_string(s.wy) + "\r\n";
        }
    }

    bool get(int32_t x, int32_t y) {
        if (x < 0 || y < 0 || x >= xmax || y >= ymax) return false;
        return buff[static_cast<size_t>(y) * static_cast<size_t>(xm) + static_cast<size_t>(x / 8)] & (128 >> (x % 8));
    }
    void clear(int32_t x, int32_t y) {
        buff[static_cast<size_t>(y) * static_cast<size_t>(xm) + static_cast<size_t>(x / 8)] &=
            static_cast<uint8_t>(~(128 >> (x % 8)));
    }

    void tracein(int32_t x, int32_t y, int32_t cut) {
        static const int32_t d1[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
        runs.clear();
        in_pattern = 0;
        file.clear();
        any_chain = true;
        int32_t dirpos = 0, cou = 0, lncou = 0, ox = x, oy = y;
        clear(x, y);
        out += "G00 Z200\r\nG00 X" + std::to_string(x) + " Y" + std::to_string(y) + "\r\nG00 Z0\r\nG01 Z-" +
               std::to_string(cut) + "\r\n";
        for (;;) {
            int32_t xx = x + d1[dirpos][0], yy = y + d1[dirpos][1];
            if (xx >= xmax || yy >= ymax) {
                ++edge_ends;
                break;
            }
            if (get(xx, yy)) {
                clear(xx, yy);
                x = xx;
                y = yy;
                cou = 0;
                lncou += 1;
            } else {
                if (lncou > 0) add_run({ox, oy, lncou, dirpos});
                ox = x;
                oy = y;
                cou += 1;
                dirpos = (dirpos + 1) % 8;
                lncou = 0;
            }
            if (cou > 8) {
                s.wx = x;
                s.wy = y;
                file.push_back(s);
                break;
            }
        }
        con();
        last_file = file;
    }

    int nearsearch(int32_t& x, int32_t& y, int32_t len) {
        static const int32_t d1[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        int32_t ln = 1, cou = 0;
        for (int32_t leg = 0; leg < len; ++leg) {
            for (int32_t i = 0; i < ln; ++i) {
                x += d1[cou][0];
                y += d1[cou][1];
                if (get(x, y)) return 1;
            }
            cou += 1;
            if (cou % 2 == 0) ln += 1;
            if (cou == 4) cou = 0;
        }
        return 0;
    }

    // Traces the outline image file into a raw program.
    std::string trace(const std::string& image, int32_t cut) {
        auto get32 = [&](size_t at) { return static_cast<int32_t>(fixture::get32(image, at)); };
        xmax = get32(18);
        ymax = get32(22);
        xm = xmax / 8;
        buff.assign(image.begin() + 62, image.end());
        out = "G29\r\n";
        for (int32_t r = 0; r < ymax; ++r)
            for (int32_t b = 0; b < xm; ++b)
                for (int32_t bit = 7; bit >= 0; --bit) {
                    uint8_t byte = buff[static_cast<size_t>(r) * static_cast<size_t>(xm) + static_cast<size_t>(b)];
                    if (!(byte & (1 << bit))) continue;
                    int32_t px = 8 * b + 7 - bit, py = r;
                    tracein(px, py, cut);
                    while (nearsearch(px, py, 18)) {
                        ++near_found;
                        tracein(px, py, cut);
                    }
                }
        return out;
    }

    std::string swp_file() const {
        std::string f;
        for (const swp& r : last_file) f += fixture::record(r.llen, r.lnum, r.ldir, r.sdir, r.wx, r.wy);
        return f;
    }
};

// ---------------------------------------------------------------- programs

// The raw programs the tracer and the drill writer make: lines ended by
// CR LF, each either a position "WORD X<a> Y<b>" or a line without X.
struct program_line {
    std::string text;  // the word of a position, the whole of any other line
    bool position = false;
    int32_t x = 0, y = 0;
};

std::vector<program_line> lines_of(const std::string& raw) {
    std::vector<program_line> out;
    size_t at = 0;
    while (at < raw.size()) {
        size_t end = raw.find("\r\n", at);
        std::string l = raw.substr(at, end - at);
        at = end + 2;
        program_line pl;
        size_t x = l.find(" X"), y = l.find(" Y");
        if (x != std::string::npos && y != std::string::npos) {
            pl.position = true;
            pl.text = l.substr(0, x);
            pl.x = static_cast<int32_t>(std::stol(l.substr(x + 2, y - x - 2)));
            pl.y = static_cast<int32_t>(std::stol(l.substr(y + 2)));
        } else {
            pl.text = l;
        }
        out.push_back(pl);
    }
    return out;
}

// The post-processor's rules: the top program (mode 0) is centred on the
// middle of its positions' range (a range that starts out as -1000000 ..
// 1000000 in both directions), the others are moved by the offset given;
// every position is scaled by 2.54 x rate in single precision and cut
// toward zero, mirrored in Y for the bottom (mode 2), and written only when
// it differs from the last position written; other lines stay as they are.
// Two closing lines end the program. The top's offset becomes its centre
// plus the offset given.
std::string center(const std::string& raw, int32_t& xdif, int32_t& ydif, int32_t mode, float rate) {
    const std::vector<program_line> lines = lines_of(raw);
    const float q = 2.54f * rate;
    int32_t cx = xdif, cy = ydif;
    if (mode == 0) {
        int32_t xmin = 1000000, ymin = 1000000, xmax = -1000000, ymax = -1000000;
        for (const auto& l : lines) {
            if (!l.position) continue;
            xmin = std::min(xmin, l.x);
            xmax = std::max(xmax, l.x);
            ymin = std::min(ymin, l.y);
            ymax = std::max(ymax, l.y);
        }
        cx = (xmin + xmax) / 2;
        cy = (ymin + ymax) / 2;
    }
    std::string out;
    // Before anything is written, the last position counts as (1000000,
    // 1000000).
    int32_t last_x = 1000000, last_y = 1000000;
    for (const auto& l : lines) {
        if (!l.position) {
            out += l.text + "\r\n";
            continue;
        }
        int32_t x = static_cast<int32_t>(static_cast<float>(l.x - cx) * q);
        int32_t y = static_cast<int32_t>(static_cast<float>(l.y - cy) * q);
        if (mode == 2) y = -y;
        if (x == last_x && y == last_y) continue;
        out += l.text + " X" + std::to_string(x) + " Y" + std::to_string(y) + "\r\n";
        last_x = x;
        last_y = y;
    }
    out += "G00 Z2000\r\nG00 X0 Y0\r\n";
    if (mode == 0) {
        xdif += cx;
        ydif += cy;
    }
    return out;
}

std::string plt2g(const plot& p, int32_t dep) {
    std::string out = "G29\r\n";
    int32_t omod = 1;
    char line[80];
    for (int32_t t = 0; t < p.rnum - 1; ++t) {
        if (t % 4 != 2 && t % 4 != 3) continue;
        const point& r = p.recs[static_cast<size_t>(t)];
        if (r.mod == 0) {
            if (omod != 0) {
                out += "G00 Z200\r\nG00 Z200\r\n";
                omod = 0;
            }
            std::snprintf(line, sizeof line, "G00 X%li Y%li\r\n", static_cast<long>(r.x), static_cast<long>(r.y));
        } else {
            if (omod == 0) {
                out += "G00 Z0\r\nG01 Z-" + std::to_string(dep) + "\r\n";
                omod = 1;
            }
            std::snprintf(line, sizeof line, "G01 X%li Y%li\r\n", static_cast<long>(r.x), static_cast<long>(r.y));
        }
        out += line;
    }
    return out;
}

// ---------------------------------------------------------------- the job

struct params {
    int32_t cut, dep, penw;
    std::string rate;  // as typed
};

struct result {
    std::string out;  // standard output
    std::string top, bottom, drill, r1, r2, r3, swp;
    bool has_swp = false;
    long near_found = 0, edge_ends = 0;
};

// One copper layer up to the raw program; leaves the bottom's images.
std::string copper(const std::string& file, const params& pa, tracer& tr, result& res, bounds& b, plot& p) {
    p = upload(file);
    res.out += "\r\npass 1 ..\r\npass 2 ..";
    b = srcbord(p);
    picture im = mkimg(p, b, pa.penw);
    res.out += "\r\npass 3 ..\r\npass 4 ..\r\npass 5 ..";
    picture rows = im, cols = im;
    edge(rows, b.height, true);
    edge(cols, b.height, false);
    res.r1 = bmp(rows);
    res.r2 = bmp(cols);
    std::string r1 = res.r1, r2 = res.r2;
    std::string r3 = r1;
    for (size_t i = 62; i < r3.size(); ++i) r3[i] = static_cast<char>(r1[i] | r2[i]);
    res.r3 = r3;
    return tr.trace(r3, pa.cut);
}

result job(const std::string& top, const std::string& bottom, const std::string& drill, const params& pa) {
    result res;
    tracer tr;
    const float rate = std::strtof(pa.rate.c_str(), nullptr);
    bounds b;
    plot p;
    std::string raw = copper(top, pa, tr, res, b, p);
    int32_t xdif = b.xdif, ydif = b.ydif;
    const int32_t ooxd = xdif, ooyd = ydif;
    res.top = center(raw, xdif, ydif, 0, rate);
    const int32_t oxdif = xdif, oydif = ydif;

    raw = copper(bottom, pa, tr, res, b, p);
    xdif = (oxdif - ooxd) - (b.xdif - ooxd);
    ydif = (oydif - ooyd) - (b.ydif - ooyd);
    res.bottom = center(raw, xdif, ydif, 2, rate);

    plot d = upload(drill);
    res.out += "\r\npass 1 ..";
    int32_t dx = oxdif, dy = oydif;
    res.drill = center(plt2g(d, pa.dep), dx, dy, 1, rate);
    res.has_swp = tr.any_chain;
    res.swp = tr.swp_file();
    res.near_found = tr.near_found;
    res.edge_ends = tr.edge_ends;
    return res;
}

}  // namespace model

// ---------------------------------------------------------------- boards

// A small fixed generator, the same on every library.
struct rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    int32_t in(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(next() % static_cast<uint32_t>(hi - lo + 1)); }
    bool chance(int pct) { return in(0, 99) < pct; }
};

// Plot text in the shapes other tools write: either line end, upper or
// lower case, with or without the final ";", other commands between moves,
// now and then a line longer than 79 characters.
struct plot_writer {
    explicit plot_writer(rng& g) : r(g) {}
    rng& r;
    std::string text;
    std::string eol = "\r\n";
    bool lower = false;

    void line(const std::string& s) {
        text += s;
        text += eol;
    }
    bool up_only = false;
    void move(bool down, int32_t x, int32_t y) {
        down = down && !up_only;
        std::string cmd = down ? (lower ? "pd;pa" : "PD;PA") : (lower ? "pu;pa" : "PU;PA");
        std::string s = cmd + std::to_string(x) + "," + std::to_string(y);
        if (!r.chance(10)) s += ";";
        line(s);
        if (r.chance(4)) line(r.chance(50) ? "SP1;" : "");
    }
};

std::string copper_plot(rng& r, bool first_down, bool pen_up_only = false) {
    plot_writer w(r);
    int e = r.in(0, 5);
    w.eol = e == 0 ? "\n" : e == 1 ? "\r" : "\r\n";
    w.lower = r.chance(20);
    w.up_only = pen_up_only;
    if (r.chance(50)) w.line("IN;");
    const int32_t ox = r.in(-300, 2000), oy = r.in(-300, 2000);
    const int32_t size = r.in(30, 160);
    bool first = true;
    int shapes = r.in(1, 7);
    for (int s = 0; s < shapes; ++s) {
        int32_t x = ox + r.in(0, size), y = oy + r.in(0, size);
        w.move(first && first_down, x, y);
        first = false;
        if (r.chance(40)) {
            // a pad: a small square or a dot
            int32_t h = r.in(0, 4);
            w.move(true, x + h, y);
            w.move(true, x + h, y + h);
            w.move(true, x, y + h);
            w.move(true, x, y);
        } else {
            int legs = r.in(1, 4);
            for (int l = 0; l < legs; ++l) {
                x = ox + r.in(0, size);
                y = oy + r.in(0, size);
                w.move(true, x, y);
            }
        }
    }
    if (r.chance(15)) w.line("CO\"" + std::string(90, 'a') + "\"");
    // The last move takes part in nothing.
    w.move(r.chance(50), ox + r.in(-50, size + 50), oy + r.in(-50, size + 50));
    if (r.chance(50)) w.line("SP0;");
    return w.text;
}

std::string drill_plot(rng& r) {
    plot_writer w(r);
    w.eol = r.chance(30) ? "\n" : "\r\n";
    int n = r.in(1, 24);
    for (int i = 0; i < n; ++i) w.move(r.chance(45), r.in(-500, 3000), r.in(-500, 3000));
    return w.text;
}

struct run_files {
    std::string top, bottom, drill, r1, r2, r3, swp;
    bool has_swp;
};

testkit::run_result run_job(const testkit::scratch_dir& d, const std::string& t, const std::string& b,
                            const std::string& dr, const model::params& pa) {
    std::string keys = t + "\r" + b + "\r" + dr + "\r" + std::to_string(pa.cut) + "\r" + std::to_string(pa.dep) +
                       "\r" + std::to_string(pa.penw) + "\r" + pa.rate + "\r";
    return testkit::run(testkit::bin("boardmill"), d.path(), keys);
}

void expect_job(const testkit::scratch_dir& d, const testkit::run_result& got, const model::result& want,
                const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(testkit::read_file(d / "top.mil"), want.top);
    EXPECT_EQ(testkit::read_file(d / "bottom.mil"), want.bottom);
    EXPECT_EQ(testkit::read_file(d / "drill.mil"), want.drill);
    EXPECT_TRUE(testkit::read_file(d / "result.bmp") == want.r1) << "result.bmp";
    EXPECT_TRUE(testkit::read_file(d / "result2.bmp") == want.r2) << "result2.bmp";
    EXPECT_TRUE(testkit::read_file(d / "result3.bmp") == want.r3) << "result3.bmp";
    EXPECT_EQ(testkit::exists(d / "trace.swp"), want.has_swp);
    if (want.has_swp) {
        EXPECT_TRUE(testkit::read_file(d / "trace.swp") == want.swp) << "trace.swp";
    }
    EXPECT_FALSE(testkit::exists(d / "top.swp"));
    EXPECT_FALSE(testkit::exists(d / "bottom.swp"));
    EXPECT_FALSE(testkit::exists(d / "drill.swp"));
}

const char* const rates[] = {"1", "2", "-1", "0.5", "3.7", "0", "-10", "10"};

TEST(board_job_against_model, generated_boards_give_every_file_and_the_output_of_the_model) {
    rng r{20240611};
    long near = 0, at_border = 0;
    for (int n = 0; n < 120; ++n) {
        testkit::scratch_dir d;
        bool down = n % 5 == 0;  // drawn from (0, 0): pixels in row 0 and column 0
        // Now and then a layer without a pen-down move: no chain at all, the
        // centre of an empty program, and for both layers no "trace.swp".
        std::string top = copper_plot(r, down, n % 13 == 6);
        std::string bottom = copper_plot(r, r.chance(20), n % 13 == 6 || n % 13 == 7);
        std::string drill = drill_plot(r);
        bool same = n % 7 == 3;  // one file for two layers
        if (same) bottom = top;
        testkit::write_file(d / "top.plt", top);
        testkit::write_file(d / "bottom.plt", bottom);
        testkit::write_file(d / "drill.plt", drill);
        model::params pa{r.in(0, 100), r.in(0, 1000), 1 + n % 12, rates[n % 8]};
        model::off_raster = false;
        model::result want = model::job(top, bottom, drill, pa);
        ASSERT_FALSE(model::off_raster);
        near += want.near_found;
        for (auto [x, y] : fixture::image_pixels(want.r3)) at_border += x == 0 || y == 0;
        auto got = run_job(d, "top.plt", same ? "top.plt" : "bottom.plt", "drill.plt", pa);
        expect_job(d, got, want, "board " + std::to_string(n));
        if (::testing::Test::HasFailure()) break;
    }
    // The boards reach the nearby search and the first row and column.
    EXPECT_GT(near, 0);
    EXPECT_GT(at_border, 0);
}

// The plot files of other tools: each board small enough for the model as
// the top and the bottom layer, every file as the drill layer.
TEST(board_job_against_model, plot_files_of_other_tools_give_the_files_of_the_model) {
    const std::string dir = "/work/shared/realcases/plot/norm";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no sample plot files here";
    std::vector<std::string> all, boards;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".plt") all.push_back(e.path().string());
    std::sort(all.begin(), all.end());
    for (const auto& name : all) {
        model::plot p = model::upload(testkit::read_file(name));
        if (p.rnum < 2) continue;
        model::bounds b = model::srcbord(p);
        if (static_cast<int64_t>(b.width) * b.height < 12000000) boards.push_back(name);
    }
    ASSERT_GE(boards.size(), 2u);
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string a = testkit::read_file(boards[i % boards.size()]);
        const std::string b = testkit::read_file(boards[(i + 1) % boards.size()]);
        const std::string c = testkit::read_file(all[i]);
        model::params pa{25, 300, static_cast<int32_t>(3 + i * 2), rates[i % 8]};
        testkit::scratch_dir d;
        testkit::write_file(d / "a.plt", a);
        testkit::write_file(d / "b.plt", b);
        testkit::write_file(d / "c.plt", c);
        model::off_raster = false;
        model::result want = model::job(a, b, c, pa);
        ASSERT_FALSE(model::off_raster);
        auto got = run_job(d, "a.plt", "b.plt", "c.plt", pa);
        expect_job(d, got, want, boards[i % boards.size()] + " " + all[i]);
    }
}

}  // namespace

namespace {

// Outline images made here, traced by the real tracer one after the other
// with the pattern state carried over, against the model: pixels on every
// border (probes past the last column or row end a chain, probes below row 0
// or left of column 0 find nothing), dense noise, lines of many slopes.
std::string noise_image(rng& r, int32_t& w, int32_t& h) {
    w = 32 * r.in(1, 3);
    h = r.in(3, 50);
    fixture::pixels set;
    int kind = r.in(0, 2);
    int n = kind == 0 ? r.in(1, w * h / 3) : r.in(1, 12);
    for (int i = 0; i < n; ++i) {
        int32_t x = r.in(0, w - 1), y = r.in(0, h - 1);
        if (kind == 0) {
            set.insert({x, y});
            continue;
        }
        // a digital line or a rectangle outline
        int32_t x2 = r.in(0, w - 1), y2 = r.in(0, h - 1);
        if (r.chance(30)) {
            for (int32_t c = std::min(x, x2); c <= std::max(x, x2); ++c) set.insert({c, y}), set.insert({c, y2});
            for (int32_t c = std::min(y, y2); c <= std::max(y, y2); ++c) set.insert({x, c}), set.insert({x2, c});
            continue;
        }
        int32_t steps = std::max(std::abs(x2 - x), std::abs(y2 - y));
        for (int32_t s = 0; s <= steps; ++s) {
            int32_t px = steps ? x + (x2 - x) * s / steps : x, py = steps ? y + (y2 - y) * s / steps : y;
            set.insert({px, py});
        }
    }
    return fixture::image(static_cast<uint32_t>(w), static_cast<uint32_t>(h), set);
}

TEST(tracer_against_model, images_traced_in_turn_give_the_programs_and_trace_swp_of_the_model) {
    rng r{77};
    testkit::scratch_dir d;
    testkit::in_dir here(d.path());
    boardmill::pattern_state ps;
    model::tracer tr;
    long edge_ends = 0;
    for (int n = 0; n < 300; ++n) {
        int32_t w, h;
        std::string im = noise_image(r, w, h);
        boardmill::layer_images outline = fixture::outline_of(im);
        const int32_t cut = r.in(0, 100);
        int st = fixture::run_pass([&] { boardmill::trace(ps, cut, outline, boardmill::files::top); });
        ASSERT_EQ(st, -1);
        std::string want = tr.trace(im, cut);
        ASSERT_EQ(testkit::read_file(d / "top.mil.tmp"), want) << "image " << n;
        if (tr.any_chain) {
            ASSERT_TRUE(testkit::read_file(d / "trace.swp") == tr.swp_file()) << "trace.swp, image " << n;
        }
        edge_ends = tr.edge_ends;
    }
    EXPECT_GT(edge_ends, 0);
    EXPECT_GT(tr.near_found, 0);
}

TEST(tracer_against_model, a_chain_with_thousands_of_corners_keeps_them_all_in_trace_swp) {
    // A staircase of single steps: a corner a step or two, far more than
    // one buffer of records.
    testkit::scratch_dir d;
    testkit::in_dir here(d.path());
    fixture::pixels set;
    for (int32_t i = 0; i < 5000; ++i) set.insert({10 + i, 10 + i / 2});
    for (int32_t i = 0; i < 3000; ++i) set.insert({10 + i, 5});  // a second chain before it
    std::string im = fixture::image(5056, 2520, set);
    boardmill::layer_images outline = fixture::outline_of(im);
    boardmill::pattern_state ps;
    model::tracer tr;
    int st = fixture::run_pass([&] { boardmill::trace(ps, 7, outline, boardmill::files::bottom); });
    ASSERT_EQ(st, -1);
    std::string want = tr.trace(im, 7);
    EXPECT_EQ(testkit::read_file(d / "bottom.mil.tmp"), want);
    EXPECT_GT(tr.last_file.size(), 3000u);
    EXPECT_TRUE(testkit::read_file(d / "trace.swp") == tr.swp_file());
}

}  // namespace

namespace {

// Plot text pieced together from odd fragments: every number form, line
// ends of every kind, control and high bytes, lines past 79 characters.
std::string plot_soup(rng& r) {
    static const char* const cmds[] = {"PU;PA", "PD;PA", "pu;pa", "pD;Pa", "PU", "PD", "PU;", "PA", "SP1;", "IN;",
                                       "PUPA", "PD;PA ", "", "P", "XX;PA"};
    static const char* const nums[] = {"0",   "17",       "-5",          "+7",     " 12",   "0x1F",
                                       "0X",  "0x",       "017",         "08",     "-0x10", "99999999999",
                                       "-99999999999999999999", "4294967296", "2147483648", "x", "", "\t3"};
    static const char* const ends[] = {"\r\n", "\n", "\r", "\n\r", ";\r\n", ";\n", ";;\r", "\x1a\r\n", ""};
    std::string s;
    int lines = r.in(0, 30);
    for (int i = 0; i < lines; ++i) {
        s += cmds[r.in(0, 14)];
        if (r.chance(80)) {
            s += nums[r.in(0, 17)];
            if (r.chance(85)) s += r.chance(90) ? "," : " ,";
            s += nums[r.in(0, 17)];
        }
        if (r.chance(5)) s += std::string(static_cast<size_t>(r.in(60, 100)), r.chance(50) ? ' ' : 'z');
        if (r.chance(5)) s += static_cast<char>(r.in(1, 31));
        if (r.chance(3)) s += static_cast<char>(r.in(128, 255));
        s += ends[r.in(0, 8)];
    }
    return s;
}

TEST(plot_reader_against_model, odd_plot_text_gives_the_records_count_and_bounds_of_the_model) {
    rng r{5};
    testkit::scratch_dir d;
    const std::string name = d / "layer.plt";
    for (int n = 0; n < 400; ++n) {
        std::string text = plot_soup(r);
        if (text.size() < 10) continue;  // no array at all, tested elsewhere
        testkit::write_file(name, text);
        model::plot want = model::upload(text);
        std::vector<boardmill::rec> ptr;
        int32_t rnum = 0;
        int st = fixture::run_pass([&] {
            plat::raw_reader po;
            po.open(name.c_str());
            int32_t flen = 0, memlen = 0;
            boardmill::makespc(po, ptr, flen, memlen);
            rnum = boardmill::upload(ptr, po);
        });
        ASSERT_EQ(st, -1);
        ASSERT_EQ(rnum, want.rnum) << "text " << n;
        ASSERT_GE(ptr.size(), want.recs.size());
        for (size_t i = 0; i < want.recs.size(); ++i) {
            ASSERT_EQ(ptr[i].x, want.recs[i].x) << "text " << n << " record " << i;
            ASSERT_EQ(ptr[i].y, want.recs[i].y) << "text " << n << " record " << i;
            ASSERT_EQ(ptr[i].mod, want.recs[i].mod) << "text " << n << " record " << i;
        }
        if (rnum < 2) continue;
        boardmill::extent e{};
        st = fixture::run_pass([&] { e = boardmill::srcbord(rnum, ptr); });
        const boardmill::screen& scr = e.scr;
        const int32_t xdif = e.shift.x, ydif = e.shift.y;
        model::bounds b = model::srcbord(want);
        if (st != -1) continue;  // too large for 32 bits: ended as it should, tested elsewhere
        if (b.wide < INT32_MAX && b.high < INT32_MAX) {
            // (A size past 32 bits is held at one that pass 3 refuses.)
            EXPECT_EQ(scr.xmax, b.width);
            EXPECT_EQ(scr.ymax, b.height);
        }
        EXPECT_EQ(xdif, b.xdif);
        EXPECT_EQ(ydif, b.ydif);
        for (int32_t i = 0; i + 1 < rnum; ++i) {
            EXPECT_EQ(ptr[static_cast<size_t>(i)].x, want.recs[static_cast<size_t>(i)].x);
            EXPECT_EQ(ptr[static_cast<size_t>(i)].y, want.recs[static_cast<size_t>(i)].y);
        }
    }
}

}  // namespace
