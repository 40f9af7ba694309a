// The whole picture pipeline against a plain model of it, on many small
// generated pictures. The model is written for clarity, not speed: a
// 640 x 480 array whose reads outside give 0, the filters pixel by pixel in
// the order of their loops (each pair read as it is at that moment), a
// recursive tracer, the three run rules over a line reader built on sscanf,
// and the program writer with its (0, 0) rule, 16-bit mirroring and a
// double product truncated toward zero. The passes run in process (every
// stroke file compared) and the real program runs on the same picture
// (the engraving program compared, no temporary file left).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pixmill/bmp2file.h"
#include "pixmill/ggen2.h"
#include "pixmill/job.h"
#include "pixmill/messages.h"
#include "pixmill/optimize.h"
#include "pixmill/strokes.h"
#include "pixmill/vtrace.h"
#include "platform/console.h"
#include "platform/raster.h"
#include "pixmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;
namespace bgi = plat::bgi;

struct settings {
    bool inverse = false, mirror = false, edge = false, hatch = false;
    int16_t feed = 100, depth = 10, hdepth = 5, htcstp = 8;
    double scale = 1.0;
    const char* scale_text = "1";
    uint16_t xdiv = 200, ydiv = 200;
};

using testkit::crlf;

template <class... A>
std::string fmt(const char* f, A... a) {
    char b[64];
    std::snprintf(b, sizeof b, f, a...);
    return b;
}

// ------------------------------------------------------------- the model

struct model {
    const settings& set;
    explicit model(const settings& s) : set(s) {}

    // Pass 1.
    uint16_t XREAL = 0, YMAX = 0, XMAX = 0, XINT = 0, XMOD = 0, YINT = 0, YMOD = 0;
    std::vector<uint8_t> bitmap;

    static uint16_t word(const std::string& f, size_t at) {
        auto byte = [&](size_t i) -> unsigned { return i < f.size() ? static_cast<uint8_t>(f[i]) : 0u; };
        return static_cast<uint16_t>(byte(at) | byte(at + 1) << 8);
    }

    void pass1(const std::string& pic) {
        uint16_t data = word(pic, 10);
        XREAL = word(pic, 18);
        YMAX = word(pic, 22);
        XMAX = XREAL;
        while (XMAX % 32 != 0) XMAX = static_cast<uint16_t>(XMAX + 1);
        XINT = static_cast<uint16_t>(XMAX / set.xdiv);
        XMOD = static_cast<uint16_t>(XMAX % set.xdiv);
        YINT = static_cast<uint16_t>(YMAX / set.ydiv);
        YMOD = static_cast<uint16_t>(YMAX % set.ydiv);
        uint8_t mask = set.inverse ? 255 : 0;
        size_t at = data;
        bitmap.clear();
        for (unsigned r = 0; r < YMAX; ++r)
            for (unsigned k = 0; k < XMAX / 8u; ++k) {
                uint8_t b = at < pic.size() ? static_cast<uint8_t>(pic[at]) : 255;
                ++at;
                bitmap.push_back(k < XREAL / 8u ? static_cast<uint8_t>(b ^ 255 ^ mask) : 0);
            }
    }

    // The screen.
    std::vector<uint8_t> px = std::vector<uint8_t>(640 * 480);
    int get(int x, int y) {
        unsigned ux = static_cast<uint16_t>(x), uy = static_cast<uint16_t>(y);
        return ux < 640 && uy < 480 ? px[uy * 640 + ux] : 0;
    }
    void put(int x, int y, int c) {
        unsigned ux = static_cast<uint16_t>(x), uy = static_cast<uint16_t>(y);
        if (ux < 640 && uy < 480) px[uy * 640 + ux] = static_cast<uint8_t>(c);
    }

    uint16_t X = 0, Y = 0;

    void bmp2disp(uint16_t W, uint16_t H) {
        std::fill(px.begin(), px.end(), 0);
        for (uint16_t i = 0; i < H; ++i) {
            uint16_t r = static_cast<uint16_t>(Y * set.ydiv + i);
            uint32_t off = static_cast<uint32_t>(r) * XMAX / 8 + static_cast<uint16_t>(X * set.xdiv) / 8;
            for (unsigned k = 0; k < W / 8u; ++k) {
                if (off + k >= bitmap.size()) break;
                uint8_t b = bitmap[off + k];
                for (int bit = 0; bit < 8; ++bit) put(static_cast<int>(8 * k) + bit, i, (b & (0x80 >> bit)) ? 15 : 0);
            }
        }
    }

    void ink_to_3(int W, int H) {
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < H; ++j)
                if (get(i, j) == 15) put(i, j, 3);
    }

    void edge(int16_t W, int16_t H) {
        ink_to_3(W, H);
        for (int j = 0; j <= H - 1; ++j)
            for (int i = 0; i <= W - 2; ++i) {
                int p0 = get(i, j), p1 = get(i + 1, j);
                if (p0 == 0 && p1 == 3)
                    put(i + 1, j, 15);
                else if (p0 == 3 && p1 == 0)
                    put(i, j, 15);
            }
        for (int i = 0; i <= W - 1; ++i)
            for (int j = 0; j <= H - 2; ++j) {
                int p0 = get(i, j), p1 = get(i, j + 1);
                if (p0 == 0 && p1 == 3)
                    put(i, j + 1, 15);
                else if (p0 == 3 && p1 == 0)
                    put(i, j, 15);
            }
    }

    void hatch(int16_t W, int16_t H, int16_t N) {
        ink_to_3(W, H);
        int16_t s = static_cast<int16_t>(static_cast<int16_t>(N * H) % set.htcstp);
        for (int16_t j = s; j < H; j = static_cast<int16_t>(j + set.htcstp)) {
            if (j < 0) continue;
            for (int i = 0; i < W; ++i)
                if (get(i, j) == 3) put(i, j, 15);
        }
    }

    // Pass 2.
    std::string swp;
    int16_t UD = 0, od = 0;

    uint16_t col(unsigned i) const { return static_cast<uint16_t>(i + set.xdiv * X); }
    uint16_t row(unsigned j) const { return static_cast<uint16_t>(j + set.ydiv * Y); }

    void retrace(uint16_t x, uint16_t y) {
        static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
        static const int dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
        uint16_t xmin = 65535, ymin = 65535, xmax = 0, ymax = 0;
        put(x, y, 3);
        od = 0;
        uint16_t i = x, j = y;
        for (;;) {
            int found = -1;
            for (int n = 0; n < 8; ++n) {
                int t = (od + 7 + n) % 8;
                if (get(static_cast<uint16_t>(i + dx[t]), static_cast<uint16_t>(j + dy[t])) == 15) {
                    found = t;
                    break;
                }
            }
            if (found < 0) break;
            i = static_cast<uint16_t>(i + dx[found]);
            j = static_cast<uint16_t>(j + dy[found]);
            put(i, j, 3);
            od = static_cast<int16_t>(found);
            if (i < xmin) xmin = i;
            if (i > xmax) xmax = i;
            EXPECT_LE(xmax, XREAL) << "the model overran";
            if (j < ymin) ymin = j;
            if (j > ymax) ymax = j;
            if (ymax > YMAX) ymax = YMAX;
            swp += fmt("%u %u\n", col(i), row(j));
        }
        if (UD == 1) {
            swp += "U\n";
            UD = 0;
        }
        for (unsigned k = xmin; k <= xmax; ++k)
            for (unsigned l = ymin; l <= ymax; ++l)
                if (get(static_cast<int>(k), static_cast<int>(l)) == 15) {
                    swp += fmt("%u %u\n", col(k), row(l));
                    if (UD == 0) {
                        swp += "D\n";
                        UD = 1;
                    }
                    retrace(static_cast<uint16_t>(k), static_cast<uint16_t>(l));
                    if (UD == 1) {
                        swp += "U\n";
                        UD = 0;
                    }
                }
    }

    void window_loop(int filter) {
        for (unsigned y = 0; y <= YINT; ++y)
            for (unsigned x = 0; x <= XINT; ++x) {
                X = static_cast<uint16_t>(x);
                Y = static_cast<uint16_t>(y);
                uint16_t w = x < XINT ? set.xdiv : XMOD;
                uint16_t h = y < YINT ? set.ydiv : YMOD;
                bmp2disp(w, h);
                if (filter == 1) edge(static_cast<int16_t>(w), static_cast<int16_t>(h));
                if (filter == 2)
                    hatch(static_cast<int16_t>(w), static_cast<int16_t>(h), static_cast<int16_t>(YINT));
                for (int j = 0; j < h; ++j)
                    for (int i = 0; i < w; ++i) {
                        if (get(i, j) != 15) continue;
                        swp += fmt("%4u %4u\n", col(static_cast<unsigned>(i)), row(static_cast<unsigned>(j)));
                        if (UD == 0) {
                            swp += "D\n";
                            UD = 1;
                        }
                        retrace(static_cast<uint16_t>(i), static_cast<uint16_t>(j));
                        if (UD == 1) {
                            swp += "U\n";
                            UD = 0;
                        }
                    }
            }
    }

    void pass2() {
        swp = "U\n";
        UD = 0;
        window_loop(set.edge ? 1 : 0);
        if (set.edge && set.hatch) {
            swp += "Q\n";
            window_loop(2);
        }
    }

    // The line reader over a text file (CR LF on disk): CR dropped, 0x1A
    // ends it, lines of at most 80 characters, "%u%u" by sscanf.
    struct reader {
        std::string text;
        size_t at = 0;
        bool ended = false;
        int16_t rowin(uint16_t* x, uint16_t* y, int16_t& ud) {
            char buff[81];
            int n = 0;
            for (;;) {
                if (ended || at >= text.size()) return -1;
                char c = text[at++];
                if (c == '\r') continue;
                if (c == 0x1A) {
                    ended = true;
                    return -1;
                }
                buff[n++] = c;
                if (c == '\n' || n == 80) break;
            }
            buff[n] = 0;
            if (buff[0] == 'U' || buff[0] == 'D') {
                ud = buff[0] == 'D';
                return 1;
            }
            if (buff[0] == 'Q') return 2;
            unsigned a, b;
            int got = std::sscanf(buff, "%u%u", &a, &b);
            if (got >= 1) *x = static_cast<uint16_t>(a);
            if (got >= 2) *y = static_cast<uint16_t>(b);
            return 0;
        }
    };

    // Passes 3 to 5: `kind` 0 column, 1 row, 2 equal step. The path points
    // of each pen-down stretch fall into runs, and each run keeps its first
    // point and, when it has more, its last. A run goes on while the points
    // share the column (kind 0) or the row (kind 1) of the point before, or
    // (kind 2) while each step, taken modulo 65536, equals the step before
    // it; the step before a stretch's first point counts as (0, 0). Travel
    // points, pen lines and "Q" lines are copied as they come; path points
    // before the first pen line belong to no stretch and are dropped.
    std::string optimise(const std::string& in, int kind) {
        reader rd{crlf(in)};
        std::string out;
        struct pt {
            uint16_t x, y;
        };
        std::vector<pt> stretch;
        bool in_stretch = false;
        auto put_pt = [&](pt p) { out += fmt("%u %u\n", p.x, p.y); };
        auto goes_on = [&](size_t k) {
            const pt& p = stretch[k];
            const pt& q = stretch[k - 1];
            if (kind == 0) return p.x == q.x;
            if (kind == 1) return p.y == q.y;
            pt before = k >= 2 ? stretch[k - 2] : q;  // (0, 0) before the first step
            return static_cast<uint16_t>(p.x - q.x) == static_cast<uint16_t>(q.x - before.x) &&
                   static_cast<uint16_t>(p.y - q.y) == static_cast<uint16_t>(q.y - before.y);
        };
        auto end_stretch = [&] {
            for (size_t k = 0; k < stretch.size();) {
                size_t e = k + 1;
                while (e < stretch.size() && goes_on(e)) ++e;
                put_pt(stretch[k]);
                if (e - k >= 2) put_pt(stretch[e - 1]);
                k = e;
            }
            stretch.clear();
        };
        uint16_t x = 0, y = 0;
        for (;;) {
            int16_t r = rd.rowin(&x, &y, UD);
            if (r == -1) break;
            if (r == 2) {
                out += "Q\n";
            } else if (r == 1) {
                end_stretch();
                in_stretch = true;
                out += UD == 1 ? "D\n" : "U\n";
            } else if (UD == 0) {
                put_pt({x, y});
            } else if (in_stretch) {
                stretch.push_back({x, y});
            }
        }
        end_stretch();
        return out;
    }

    // Pass 6: the program, or empty when a coordinate is out of range.
    bool out_of_range = false;
    std::string ggen(const std::string& in) {
        reader rd{crlf(in)};
        int16_t depth = set.depth;
        int16_t att = 0;
        std::string out = fmt("G29 F%u\n", static_cast<uint16_t>(set.feed));
        uint16_t x = 0, y = 0;
        auto conv = [&](uint16_t v) -> unsigned {
            double p = static_cast<double>(v) * set.scale;
            if (!(p > -1 && p < 65536)) out_of_range = true;
            return static_cast<uint16_t>(static_cast<long>(p));
        };
        for (;;) {
            int16_t r = rd.rowin(&x, &y, UD);
            if (r == -1) break;
            if (r == 2) {
                depth = set.hdepth;
            } else if (r == 1) {
                out += UD == 1 ? fmt("G00 Z0\nG01 Z-%i\n", depth) : std::string("G00 Z200\n");
            } else {
                if (x == 0 && y == 0 && att == 0) continue;
                uint16_t mx = set.mirror ? static_cast<uint16_t>(XMAX - x) : x;
                unsigned a = conv(mx), b = conv(y);
                out += fmt("X%u Y%u\n", a, b);
                att = 1;
            }
        }
        out += "G00 Z2000\nG00 X0 Y0\n";
        return out_of_range ? std::string() : out;
    }

    std::string swp0, swp1, swp2, mil;
    void run(const std::string& pic) {
        pass1(pic);
        pass2();
        swp0 = optimise(swp, 0);
        swp1 = optimise(swp0, 1);
        swp2 = optimise(swp1, 2);
        mil = ggen(swp2);
    }
};

// ------------------------------------------------------------ pictures

// Source rows, bottom row first, one bool a pixel: true is a 1 bit.
using bits = std::vector<std::vector<bool>>;

struct bmp_layout {
    uint32_t header = 40;    // info header size
    uint32_t colours = 2;    // colour table entries
    uint32_t gap = 0;        // bytes between the table and the pixel data
    long cut = -1;           // file length kept, when >= 0
};

std::string make_bmp(const bits& rows, int width, const bmp_layout& l, std::mt19937& rng) {
    uint32_t offset = 14 + l.header + 4 * l.colours + l.gap;
    std::string f(offset, '\0');
    for (auto& c : f) c = static_cast<char>(rng());  // nothing but the header fields is read
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t v) {
        f[at] = static_cast<char>(v & 255);
        f[at + 1] = static_cast<char>(v >> 8);
    };
    size_t row_bytes = (static_cast<size_t>(width) + 31) / 32 * 4;
    f[0] = 'B';
    f[1] = 'M';
    put32(2, static_cast<uint32_t>(offset + row_bytes * rows.size()));
    put32(6, 0);
    put32(10, offset);
    put32(14, l.header);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(rows.size()));
    put16(26, 1);
    put16(28, 1);
    put32(30, 0);
    for (const auto& r : rows) {
        std::string data(row_bytes, '\0');
        for (auto& c : data) c = static_cast<char>(rng());  // padding bits are noise
        for (int i = 0; i < width; ++i) {
            char& c = data[static_cast<size_t>(i / 8)];
            uint8_t bit = static_cast<uint8_t>(0x80 >> (i % 8));
            c = static_cast<char>(r[static_cast<size_t>(i)] ? (c | bit) : (c & ~bit));
        }
        f += data;
    }
    if (l.cut >= 62 && static_cast<size_t>(l.cut) < f.size()) f.resize(static_cast<size_t>(l.cut));
    return f;
}

// Ink is a 0 bit with the normal polarity; `ink` describes ink, so the bits
// are flipped for normal pictures.
bits draw(int w, int h, int kind, bool inverse, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::vector<bool>> ink(static_cast<size_t>(h), std::vector<bool>(static_cast<size_t>(w)));
    auto at = [&](int x, int y) -> std::vector<bool>::reference {
        return ink[static_cast<size_t>(y)][static_cast<size_t>(x)];
    };
    if (kind == 0) {  // uniform noise
        double d = u(rng);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = u(rng) < d;
    } else if (kind == 1) {  // density growing across, as a dithered shade
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = u(rng) < (x + y + 1.0) / (w + h);
    } else if (kind == 3) {  // concentric one-pixel rings: walks nested as deep as they go
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y)) % 2 == 0;
    } else {  // rectangles, rings and lines, some reaching past the borders
        int n = 1 + static_cast<int>(rng() % 8);
        for (int s = 0; s < n; ++s) {
            int cx = static_cast<int>(rng() % static_cast<unsigned>(w + 6)) - 3;
            int cy = static_cast<int>(rng() % static_cast<unsigned>(h + 6)) - 3;
            int rx = 1 + static_cast<int>(rng() % 20), ry = 1 + static_cast<int>(rng() % 20);
            int shape = static_cast<int>(rng() % 4);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double ex = (x - cx) / static_cast<double>(rx), ey = (y - cy) / static_cast<double>(ry);
                    double e = ex * ex + ey * ey;
                    bool on = false;
                    if (shape == 0) on = std::abs(x - cx) <= rx && std::abs(y - cy) <= ry;
                    if (shape == 1) on = e <= 1;
                    if (shape == 2) on = e <= 1 && e >= 0.45;
                    if (shape == 3) on = std::abs((x - cx) * ry - (y - cy) * rx) < std::max(rx, ry);
                    if (on) at(x, y) = !at(x, y);
                }
        }
    }
    bits b(ink.size());
    for (size_t y = 0; y < ink.size(); ++y)
        for (bool v : ink[y]) b[y].push_back(inverse ? v : !v);
    return b;
}

std::string config_line(const settings& s) {
    std::string l = fmt("%c %c %c F%u C%u S%s X%u Y%u ", s.inverse ? 'I' : 'N', s.mirror ? 'M' : 'o',
                        s.edge ? 'E' : 'S', static_cast<uint16_t>(s.feed), static_cast<uint16_t>(s.depth),
                        s.scale_text, s.xdiv, s.ydiv);
    if (s.hatch)
        l += fmt("H Q%u L%u D8\n", static_cast<uint16_t>(s.hdepth), static_cast<uint16_t>(s.htcstp));
    else
        l += "\n";
    return l;
}

pixmill::settings program_settings(const settings& s) {
    pixmill::settings p;
    p.INVERZ = s.inverse ? 'I' : 'N';
    p.MIRROR = s.mirror ? 'M' : 'o';
    p.EDGE = s.edge ? 'E' : 'S';
    p.HATCH = s.hatch ? 'H' : 'P';
    p.feed = s.feed;
    p.depth = s.depth;
    p.hdepth = s.hdepth;
    p.scale = s.scale;
    p.htcstp = s.htcstp;
    p.htcdsc = 8;
    p.XDIV = s.xdiv;
    p.YDIV = s.ydiv;
    return p;
}

struct scales {
    double v;
    const char* text;
};
constexpr scales scale_table[] = {{1, "1"}, {2, "2"}, {2.5, "2.5"}, {3.3, "3.3"}};

struct generated {
    std::string pic;
    settings set;
    std::string what;
};

generated generate(std::mt19937& rng) {
    auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
    generated g;
    settings& s = g.set;
    s.inverse = pick(2);
    s.mirror = pick(2);
    s.edge = pick(3) != 0;
    s.hatch = pick(2);
    const scales& sc = scale_table[pick(4)];
    s.scale = sc.v;
    s.scale_text = sc.text;
    s.feed = static_cast<int16_t>(50 + pick(200));
    s.depth = static_cast<int16_t>(pick(4) == 0 ? -3 : 5 + pick(30));
    s.hdepth = static_cast<int16_t>(1 + pick(5));
    s.htcstp = static_cast<int16_t>(1 + pick(9));
    static const uint16_t xdivs[] = {16, 24, 32, 40, 64, 200};
    static const uint16_t ydivs[] = {16, 24, 40, 200};
    s.xdiv = xdivs[pick(6)];
    s.ydiv = ydivs[pick(4)];
    int w = 1 + pick(130), h = 1 + pick(90);
    if (pick(5) == 0) h = s.ydiv * (1 + pick(3));  // YMOD 0
    int kind = pick(3);
    bits b = draw(w, h, kind, s.inverse, rng);
    bmp_layout l;
    switch (pick(6)) {
    case 0: l.header = 124; break;
    case 1: l.colours = 0; break;
    case 2: l.colours = 256; break;
    case 3: l.gap = static_cast<uint32_t>(1 + pick(7)); break;
    case 4: l.cut = 62 + pick(static_cast<unsigned>(h * ((w + 31) / 32 * 4) + 1)); break;
    default: break;
    }
    g.pic = make_bmp(b, w, l, rng);
    g.what = fmt("%dx%d kind %d", w, h, kind) + " config " + config_line(s) +
             fmt(" header %u colours %u gap %u cut %ld", l.header, l.colours, l.gap, l.cut);
    return g;
}

// ---------------------------------------------------------- comparisons

// Where two texts first differ, for the failure message.
std::string first_difference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    size_t from = i < 60 ? 0 : i - 60;
    return fmt("at byte %zu:\n", i) + "  got:  [" + a.substr(from, 120) + "]\n  want: [" + b.substr(from, 120) + "]";
}

#define EXPECT_SAME_TEXT(got, want, what)                                               \
    do {                                                                                \
        if ((got) != (want)) ADD_FAILURE() << what << "\n" << first_difference(got, want); \
    } while (0)

class review_model : public ::testing::Test {
protected:
    void SetUp() override { plat::fake_console(""); }
    void TearDown() override {
        if (bgi::in_graphics()) bgi::closegraph();
    }
    // Runs passes 1 to 6 in process and compares every file with the model.
    void passes_agree(const generated& g, const model& m) {
        testkit::scratch_dir d;
        testkit::in_dir here(d.path());
        plat::fake_console("");
        write_file("pic.bmp", g.pic);
        const pixmill::settings set = program_settings(g.set);
        pixmill::working_files work;
        plat::raw_reader fp;
        ASSERT_TRUE(fp.open("pic.bmp"));
        // The header words as the program reads them.
        const pixmill::picture_header h{model::word(g.pic, 10), model::word(g.pic, 18), model::word(g.pic, 22)};
        const pixmill::grid geo = pixmill::bmp2file(fp, h, set, work, "bitmap.000");
        fp.close();
        EXPECT_EQ(geo.XMAX, m.XMAX) << g.what;
        EXPECT_EQ(geo.XINT, m.XINT) << g.what;
        EXPECT_EQ(geo.XMOD, m.XMOD) << g.what;
        EXPECT_EQ(geo.YINT, m.YINT) << g.what;
        EXPECT_EQ(geo.YMOD, m.YMOD) << g.what;
        EXPECT_EQ(read_file("bitmap.000"), std::string(m.bitmap.begin(), m.bitmap.end())) << g.what;
        pixmill::pen_state pen = pixmill::trace(set, geo, work, "bitmap.000", "swp.000");
        EXPECT_FALSE(testkit::exists("bitmap.000"));
        EXPECT_SAME_TEXT(read_file("swp.000"), crlf(m.swp), "swp.000 of " << g.what);
        pen = pixmill::optx(work, "swp.000", "swp0.000", pen);
        EXPECT_SAME_TEXT(read_file("swp0.000"), crlf(m.swp0), "swp0.000 of " << g.what);
        pen = pixmill::opty(work, "swp0.000", "swp1.000", pen);
        EXPECT_SAME_TEXT(read_file("swp1.000"), crlf(m.swp1), "swp1.000 of " << g.what);
        pen = pixmill::optb(work, "swp1.000", "swp2.000", pen);
        EXPECT_SAME_TEXT(read_file("swp2.000"), crlf(m.swp2), "swp2.000 of " << g.what);
        int status = pixmill::ggen(set, geo, work, {"swp2.000", "m.mil.tmp", "m.mil"}, pen);
        if (m.mil.empty()) {
            EXPECT_EQ(status, 1) << g.what;
            EXPECT_FALSE(testkit::exists("m.mil")) << g.what;
        } else {
            EXPECT_EQ(status, 0) << g.what;
            EXPECT_SAME_TEXT(read_file("m.mil"), crlf(m.mil), "m.mil of " << g.what);
        }
        std::vector<std::string> left{"pic.bmp"};
        if (!m.mil.empty()) left.insert(left.begin(), "m.mil");
        EXPECT_EQ(d.files(), left)
            << g.what;
    }
    // Runs the real program on the picture and compares "m.mil".
    void program_agrees(const generated& g, const model& m) {
        testkit::scratch_dir d;
        write_file(d / "pic.bmp", g.pic);
        write_file(d / "config.vct", config_line(g.set));
        auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r");
        EXPECT_NE(r.out.find(fmt("x=%u y=%u\nPass 1\n", m.XREAL, m.YMAX)), std::string::npos) << g.what;
        if (m.mil.empty()) {
            EXPECT_EQ(r.status, 1) << g.what;
            EXPECT_NE(r.out.find(pixmill::msg::out_of_range.text), std::string::npos) << g.what;
            EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "pic.bmp"})) << g.what;
            return;
        }
        ASSERT_EQ(r.status, 0) << g.what << r.out << r.err;
        EXPECT_SAME_TEXT(read_file(d / "m.mil"), crlf(m.mil), "m.mil of " << g.what);
        EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"})) << g.what;
    }
    void both_agree(const generated& g) {
        auto m = std::make_unique<model>(g.set);
        m->run(g.pic);
        passes_agree(g, *m);
        program_agrees(g, *m);
    }
};

TEST_F(review_model, random_pictures_give_the_model_output_pass_by_pass_and_end_to_end) {
    std::mt19937 rng(20261222);
    for (int n = 0; n < 150; ++n) {
        generated g = generate(rng);
        SCOPED_TRACE(fmt("case %d", n));
        both_agree(g);
        if (HasFailure()) break;
    }
}

// Pictures of several window rows and columns, each window mostly full, so
// that strokes are cut at every window border and the window rows stack
// from the bottom of the picture.
TEST_F(review_model, pictures_of_many_windows_agree_with_the_model) {
    std::mt19937 rng(7);
    for (int n = 0; n < 30; ++n) {
        generated g;
        settings& s = g.set;
        s.edge = n % 2;
        s.hatch = n % 4 == 1;
        s.mirror = n % 3 == 0;
        s.inverse = n % 5 == 0;
        s.htcstp = static_cast<int16_t>(1 + n % 4);
        s.xdiv = static_cast<uint16_t>(16 + 8 * (n % 3));
        s.ydiv = static_cast<uint16_t>(16 + 8 * (n % 2));
        const scales& sc = scale_table[n % 4];
        s.scale = sc.v;
        s.scale_text = sc.text;
        int w = 40 + static_cast<int>(rng() % 100), h = 40 + static_cast<int>(rng() % 120);
        g.pic = make_bmp(draw(w, h, static_cast<int>(n % 3), s.inverse, rng), w, {}, rng);
        g.what = fmt("%dx%d", w, h) + " config " + config_line(s);
        SCOPED_TRACE(fmt("case %d", n));
        both_agree(g);
        if (HasFailure()) break;
    }
}

// A picture of more than 32767 / H window rows makes N x H wrap negative:
// the hatch rows then start at a negative remainder. Scale 1 keeps every
// row on the machine; scale 2 takes the top rows past 65535, which stops
// the run.
TEST_F(review_model, tall_pictures_wrap_the_hatch_phase_and_the_machine_range) {
    std::mt19937 rng(11);
    struct {
        int w, h;
        uint16_t ydiv;
        int16_t step;
        scales sc;
    } cases[] = {
        {8, 33100, 472, 5, {1, "1"}},
        {13, 33050, 472, 7, {1, "1"}},
        {8, 33100, 472, 3, {2, "2"}},
    };
    for (const auto& c : cases) {
        generated g;
        g.set.edge = g.set.hatch = true;
        g.set.htcstp = c.step;
        g.set.xdiv = 16;
        g.set.ydiv = c.ydiv;
        g.set.scale = c.sc.v;
        g.set.scale_text = c.sc.text;
        g.pic = make_bmp(draw(c.w, c.h, 0, false, rng), c.w, {}, rng);
        g.what = fmt("%dx%d", c.w, c.h) + " config " + config_line(g.set);
        both_agree(g);
    }
}


// Geometry at its limits: the widest picture (16-bit coordinates and the
// mirror near 65535), pictures larger than the screen in the largest
// windows, a data offset pointing into the header or past the end of the
// file, and one row of data for a tall picture.
TEST_F(review_model, extreme_geometry_and_data_offsets_agree_with_the_model) {
    std::mt19937 rng(3);
    struct {
        int w, h, kind;
        uint16_t xdiv, ydiv;
        bool mirror, edge, hatch;
        long offset;  // replaces the data offset word, when >= 0
        long cut;
    } cases[] = {
        {65504, 2, 0, 632, 472, true, false, false, -1, -1},
        {65497, 3, 2, 632, 16, false, true, true, -1, -1},
        {800, 600, 1, 632, 472, true, true, true, -1, -1},
        {700, 500, 0, 200, 200, false, false, false, -1, -1},
        {100, 60, 0, 32, 16, false, false, false, 0, -1},
        {100, 60, 0, 32, 16, false, true, false, 3, -1},
        {100, 60, 0, 32, 16, false, false, false, 65535, -1},
        {100, 60, 2, 32, 16, true, true, true, -1, 62 + 16},
        {632, 472, 3, 632, 472, false, false, false, -1, -1},
        {637, 475, 3, 632, 472, true, true, true, -1, -1},
    };
    for (const auto& c : cases) {
        generated g;
        settings& s = g.set;
        s.mirror = c.mirror;
        s.edge = c.edge;
        s.hatch = c.hatch;
        s.xdiv = c.xdiv;
        s.ydiv = c.ydiv;
        s.htcstp = 3;
        bmp_layout l;
        l.cut = c.cut;
        g.pic = make_bmp(draw(c.w, c.h, c.kind, false, rng), c.w, l, rng);
        if (c.offset >= 0) {
            g.pic[10] = static_cast<char>(c.offset & 255);
            g.pic[11] = static_cast<char>(c.offset >> 8);
        }
        g.what = fmt("%dx%d offset %ld cut %ld", c.w, c.h, c.offset, c.cut) + " config " + config_line(s);
        both_agree(g);
    }
}


// The stroke line reader on lines the tracer never writes, each read both
// with plenty of text after it (the in-place quick path) and as the last
// text of the file: the model's sscanf reader decides.
TEST_F(review_model, rowin_reads_odd_lines_as_the_plain_reader_does) {
    testkit::scratch_dir d;
    testkit::in_dir here(d.path());
    const std::string lines[] = {
        "12 34\r\n",
        "   7    8\r\n",
        std::string(76, ' ') + "1 2\r\n",                 // 80 characters, then the newline alone
        std::string(77, ' ') + "1 2\r\n",                 // split inside the second number
        std::string(55, ' ') + "3 4\r\n",
        std::string(56, ' ') + "3 4\r\n",
        std::string(79, '9') + "\n",
        std::string(80, '1') + " 5\r\n",
        std::string(200, '2') + "\r\n",
        "1234567 7654321\r\n",                            // low 16 bits of each
        "12345678 5\r\n",
        "99999999999999999999999 3\r\n",                  // saturates
        "-1 +2\r\n",
        "- 1 2\r\n",
        "5\r\n",                                          // one number: the other stays
        "\r\n",
        "x 1 2\r\n",
        "1 x 2\r\n",
        "1\t2\r\n",
        "1\r2\r\n",
        std::string("1\0 2\r\n", 6),
        "Q and more\r\n",
        "Up\r\n",
        "Dn 5 5\r\n",
        "u\r\n",
        "d\r\n",
        "q\r\n",
        "12 34\n",
        "12 34 \r\n",
        "8 9\x1A" "1 1\r\n",
        "6 6",                                            // no newline
    };
    for (const auto& l : lines) {
        for (bool last : {false, true}) {
            std::string text = "D\r\n40 41\r\n" + l;
            if (!last) text += "D\r\n" + std::string(300, ' ') + "\r\n" + std::string(100, '3') + "\r\n";
            write_file("s", text);
            pixmill::stroke_reader vp(0);
            ASSERT_TRUE(vp.open("s"));
            model::reader rd{text};
            uint16_t x = 1, y = 1, mx = 1, my = 1;
            int16_t mud = 0;
            for (int n = 0;; ++n) {
                int16_t r = vp.next(&x, &y);
                int16_t mr = rd.rowin(&mx, &my, mud);
                ASSERT_EQ(r, mr) << "line " << n << " of [" << text << "]";
                EXPECT_EQ(x, mx) << "line " << n << " of [" << text << "]";
                EXPECT_EQ(y, my) << "line " << n << " of [" << text << "]";
                EXPECT_EQ(vp.pen(), mud) << "line " << n << " of [" << text << "]";
                if (r < 0) break;
            }
        }
    }
}

}  // namespace
