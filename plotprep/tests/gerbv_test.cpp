// Checked against a real renderer: gerbv's rendering of the example copper
// files at one pixel a mil, closed at the pen width like boardmill's board
// image, must agree with the board image boardmill makes from plotprep's
// plot; and boardmill drills the example drill files' holes where gerbv
// reads them.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

const std::string examples = "/usr/share/doc/gerbv/examples";

std::string find_gerbv() {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::stringstream ss(p);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        std::string f = (dir.empty() ? "." : dir) + "/gerbv";
        if (access(f.c_str(), X_OK) == 0) return f;
    }
    return {};
}

// Without gerbv the comparisons are skipped, except in CI, where the test
// command installs it and its absence is a failure.
#define NEED_GERBV(g)                                                                            \
    std::string g = find_gerbv();                                                                \
    do {                                                                                         \
        if (g.empty()) {                                                                         \
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")             \
                FAIL() << "gerbv is not installed (apt-get install -y gerbv)";                   \
            GTEST_SKIP() << "gerbv is not installed: apt-get install -y gerbv to run this test"; \
        }                                                                                        \
    } while (0)

// The example file, decompressed into `dir` when it ships gzipped.
std::string example(const testkit::scratch_dir& dir, const std::string& name) {
    std::string f = examples + "/" + name;
    if (testkit::exists(f)) return f;
    if (testkit::exists(f + ".gz")) {
        std::string out = dir / ("example-" + name.substr(name.rfind('/') + 1));
        std::string cmd = "gzip -dc '" + f + ".gz' > '" + out + "'";
        if (std::system(cmd.c_str()) == 0) return out;
    }
    return {};
}

// A one-bit image, 64 pixels a word, pixel x of a row at bit x % 64.
struct bits {
    int64_t w = 0, h = 0, words = 0;
    std::vector<uint64_t> v;
    bits() = default;
    bits(int64_t w_, int64_t h_) : w(w_), h(h_), words((w_ + 63) / 64), v(static_cast<size_t>(words * h_), 0) {}
    uint64_t* row(int64_t y) { return v.data() + y * words; }
    const uint64_t* row(int64_t y) const { return v.data() + y * words; }
    bool at(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        return (row(y)[x >> 6] >> (x & 63)) & 1;
    }
    void set(int64_t x, int64_t y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        row(y)[x >> 6] |= 1ull << (x & 63);
    }
    uint64_t count() const {
        uint64_t n = 0;
        for (uint64_t q : v) n += static_cast<uint64_t>(std::popcount(q));
        return n;
    }
    // Bounds of the set pixels; false when none.
    bool extent(int64_t& x0, int64_t& y0) const {
        x0 = y0 = -1;
        for (int64_t y = 0; y < h && y0 < 0; ++y)
            for (int64_t k = 0; k < words; ++k)
                if (row(y)[k]) y0 = y;
        int64_t best = w;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t k = 0; k < words && k * 64 < best; ++k)
                if (row(y)[k]) best = std::min<int64_t>(best, k * 64 + std::countr_zero(row(y)[k]));
        x0 = best < w ? best : -1;
        return y0 >= 0;
    }
};

// The same closing as boardmill's: columns, then rows, over set pixels.
void close_gaps(bits& b, int pen) {
    std::vector<int64_t> last(static_cast<size_t>(b.w), -1);
    for (int64_t y = 0; y < b.h; ++y) {
        uint64_t* r = b.row(y);
        for (int64_t k = 0; k < b.words; ++k)
            for (uint64_t q = r[k]; q; q &= q - 1) {
                int64_t x = k * 64 + std::countr_zero(q);
                int64_t p = last[static_cast<size_t>(x)];
                if (p >= 0 && y - p < pen)
                    for (int64_t f = p + 1; f < y; ++f) b.set(x, f);
                last[static_cast<size_t>(x)] = y;
            }
    }
    for (int64_t y = 0; y < b.h; ++y) {
        int64_t p = -1;
        for (int64_t k = 0; k < b.words; ++k)
            for (uint64_t q = b.row(y)[k]; q; q &= q - 1) {
                int64_t x = k * 64 + std::countr_zero(q);
                if (p >= 0 && x - p < pen)
                    for (int64_t f = p + 1; f < x; ++f) b.set(f, y);
                p = x;
            }
    }
}

// gerbv's PNG: dark pixels are copper; row 0 of the result is the bottom.
bool read_png(const std::string& name, bits& out) {
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_palette_to_rgb(png);
    png_set_gray_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_read_update_info(png, info);
    int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    out = bits(w, h);
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (int64_t y = 0; y < h; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int64_t x = 0; x < w; ++x)
            if (row[static_cast<size_t>(3 * x)] < 128) out.set(x, h - 1 - y);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// boardmill's pass-3 image of the plot, unpacked (its leftmost pixel is a
// byte's top bit).
bits board_image(const std::string& plot, int pen) {
    plp::pass3 r = plp::board_pass3(plot, pen);
    if (!r.ok) return {};
    bits b(r.scr.xmax, r.scr.ymax + 1);
    r.each_set([&](int64_t x, int64_t y) { b.set(x, y); });
    return b;
}

struct agreement {
    uint64_t copper = 0;      // reference copper pixels
    uint64_t lost_core = 0;   // reference copper far from clear, clear here
    uint64_t stray_core = 0;  // reference clear far from copper, copper here
    uint64_t differ = 0;      // pixels that differ
};

// 64 pixels of row y from pixel x on; pixels outside the image are clear.
uint64_t word_at(const bits& b, int64_t y, int64_t x) {
    if (y < 0 || y >= b.h || x <= -64 || x >= b.w) return 0;
    int64_t k = x >> 6, s = x & 63;
    auto w = [&](int64_t i) { return i >= 0 && i < b.words ? b.row(y)[i] : 0ull; };
    return s == 0 ? w(k) : (w(k) >> s) | (w(k + 1) << (64 - s));
}

// The reference's pixels compared: all but the frame's outermost ones,
// because gerbv's export may cut a feature that lies on the frame's edge.
uint64_t inner_mask(const bits& ref, int64_t k) {
    uint64_t m = ~0ull;
    if (k == 0) m &= ~1ull;
    int64_t last = ref.w - 1;  // the last pixel, not compared
    if (k == last >> 6) m &= (last & 63) ? ~0ull >> (64 - (last & 63)) : 0;
    if (k > last >> 6) m = 0;
    return m;
}

uint64_t differing(const bits& mine, const bits& ref, int64_t dx, int64_t dy) {
    uint64_t n = 0;
    for (int64_t y = 1; y + 1 < ref.h; ++y)
        for (int64_t k = 0; k < ref.words; ++k) {
            uint64_t d = (ref.row(y)[k] ^ word_at(mine, y + dy, k * 64 + dx)) & inner_mask(ref, k);
            n += static_cast<uint64_t>(std::popcount(d));
        }
    return n;
}

// Compares `mine` with `ref` (the reference closed at pen P), aligned on the
// lower left corners of their copper; renderers may round the outermost
// edge either way, so the alignment may move by a pixel where that makes
// the images agree better. Two rasterisers that frame the drawing a
// fraction of a mil apart may each put an edge a pixel to either side, so a
// pixel counts as far from the other colour when no pixel within two shares
// that colour. Gap closing turns such one-pixel differences into whole gaps
// closed or left open when a gap is within two pixels of the pen width:
// those gaps, closed only in `hi` (the reference at P + 2) or not yet in
// `lo` (at P - 2), are not held against the plot.
agreement compare(const bits& mine, const bits& ref, const bits& lo, const bits& hi) {
    agreement a;
    int64_t mx, my, rx, ry;
    if (!mine.extent(mx, my) || !ref.extent(rx, ry)) return a;
    int64_t dx = 0, dy = 0;
    a.differ = UINT64_MAX;
    for (int64_t sy = -1; sy <= 1; ++sy)
        for (int64_t sx = -1; sx <= 1; ++sx) {
            uint64_t n = differing(mine, ref, mx - rx + sx, my - ry + sy);
            if (n < a.differ) a.differ = n, dx = mx - rx + sx, dy = my - ry + sy;
        }
    for (int64_t y = 1; y + 1 < ref.h; ++y)
        for (int64_t k = 0; k < ref.words; ++k) {
            uint64_t m = inner_mask(ref, k);
            a.copper += static_cast<uint64_t>(std::popcount(ref.row(y)[k] & m));
            for (uint64_t d = (ref.row(y)[k] ^ word_at(mine, y + dy, k * 64 + dx)) & m; d; d &= d - 1) {
                int64_t x = k * 64 + std::countr_zero(d);
                bool r = ref.at(x, y), far = true;
                for (int64_t v = -2; v <= 2 && far; ++v)
                    for (int64_t u = -2; u <= 2 && far; ++u) far = ref.at(x + u, y + v) == r;
                if (far && r && lo.at(x, y)) ++a.lost_core;
                if (far && !r && !hi.at(x, y)) ++a.stray_core;
            }
        }
    return a;
}

struct copper_file {
    const char* name;
    uint64_t differ_percent = 1;  // share of the copper allowed to differ
};

// Shown by name in the test list.
void PrintTo(const copper_file& f, std::ostream* os) { *os << f.name; }

class GerbvCopper : public ::testing::TestWithParam<copper_file> {};

TEST_P(GerbvCopper, BoardImageAgreesWithGerbv) {
    NEED_GERBV(gerbv);
    testkit::scratch_dir dir;
    std::string input = example(dir, GetParam().name);
    ASSERT_FALSE(input.empty()) << "missing example " << GetParam().name;
    testkit::run_options o;
    o.args = {"-x", "png", "-D", "1000", "-B", "0", "-b", "#FFFFFF", "-f", "#000000FF", "-o", dir / "ref.png", input};
    testkit::run_result g = testkit::run(gerbv, dir.path(), "", o);
    ASSERT_EQ(g.status, 0) << g.err;
    bits ref;
    ASSERT_TRUE(read_png(dir / "ref.png", ref));
    std::string in = testkit::read_file(input);
    for (int pen : {1, 10}) {
        SCOPED_TRACE("pen " + std::to_string(pen));
        plp::result r = plp::convert(in, {"--pen", std::to_string(pen)}, "copper.gbr");
        ASSERT_EQ(r.status, 0) << r.err;
        bits closed = ref, lo = ref, hi = ref;
        close_gaps(closed, pen);
        close_gaps(lo, std::max(1, pen - 2));
        close_gaps(hi, pen + 2);
        agreement a = compare(board_image(r.plot, pen), closed, lo, hi);
        ASSERT_GT(a.copper, 0u);
        // A few isolated pixels may disagree where the drawing itself is
        // decided by less than a pixel: a 0.1-mil sliver between hatch lines
        // (EtchLayer2Bottom), a cross hair ending exactly on its ring's edge
        // (am-test's moire, whose ends gerbv draws square).
        EXPECT_LE(a.lost_core, a.copper / 50000);
        EXPECT_LE(a.stray_core, a.copper / 50000);
        EXPECT_LE(a.differ, a.copper * GetParam().differ_percent / 100)
            << a.differ << " of " << a.copper << " pixels differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, GerbvCopper,
                         ::testing::Values(copper_file{"hellboard/hellboard.front.gbr"},
                                           copper_file{"hellboard/hellboard.back.gbr"},
                                           copper_file{"eaglecad1/top-cop.gbx"}, copper_file{"dan/top.gbx"},
                                           copper_file{"dan/top_sr.gbx"}, copper_file{"am-test/am-test.gbx"},
                                           // OrCAD's small board is mostly obround and
                                           // rectangular pads, which gerbv draws up to a
                                           // pixel off their outline (an O 121.3 x 78.7 mil
                                           // pad: 88 pixels of 8168 other than its exact
                                           // shape, even on the same pixel grid).
                                           copper_file{"orcad/rs232_cm.top", 2}, copper_file{"orcad/rs232_cm.bot", 2},
                                           copper_file{"nollezappare/EtchLayer2Bottom.gdo"}),
                         [](const ::testing::TestParamInfo<copper_file>& i) {
                             std::string n = i.param.name;
                             n = n.substr(n.rfind('/') + 1);
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// Holes in inch as gerbv reads them: its Excellon export writes every hole
// as X and Y of six digits, 2.4 inch.
std::vector<std::pair<double, double>> gerbv_holes(const std::string& gerbv, const testkit::scratch_dir& dir,
                                                   const std::string& input) {
    testkit::run_options o;
    o.args = {"-x", "drill", "-o", dir / "ref.drl", input};
    testkit::run_result g = testkit::run(gerbv, dir.path(), "", o);
    EXPECT_EQ(g.status, 0) << g.err;
    std::vector<std::pair<double, double>> h;
    std::stringstream ss(testkit::read_file(dir / "ref.drl"));
    std::string line;
    bool body = false;
    while (std::getline(ss, line)) {
        if (line == "%") body = true;
        if (!body || line.empty() || line[0] != 'X') continue;
        size_t y = line.find('Y');
        if (y == std::string::npos) continue;
        h.push_back({std::stod(line.substr(1, y - 1)) / 10000.0, std::stod(line.substr(y + 1)) / 10000.0});
    }
    return h;
}

class GerbvDrill : public ::testing::TestWithParam<copper_file> {};

TEST_P(GerbvDrill, BoardmillDrillsEveryHoleWhereGerbvReadsIt) {
    NEED_GERBV(gerbv);
    testkit::scratch_dir dir;
    std::string input = example(dir, GetParam().name);
    ASSERT_FALSE(input.empty());
    std::vector<std::pair<double, double>> want = gerbv_holes(gerbv, dir, input);
    ASSERT_FALSE(want.empty());
    plp::result r = plp::convert(testkit::read_file(input), {}, "holes.drl");
    ASSERT_EQ(r.status, 0) << r.err;
    testkit::write_file(dir / "drill.plt", r.plot);
    const std::string square = "PU;PA1000,1000;\r\nPD;PA1100,1000;\r\nPD;PA1100,1100;\r\nPD;PA1000,1100;\r\n"
                               "PD;PA1000,1000;\r\nPU;PA1000,1000;\r\n";
    testkit::write_file(dir / "top.plt", square);
    testkit::write_file(dir / "bottom.plt", square);
    testkit::run_result b =
        testkit::run(testkit::bin("boardmill"), dir.path(), "top.plt\rbottom.plt\rdrill.plt\r10\r150\r6\r1\r");
    ASSERT_EQ(b.status, 0) << b.out;
    // Each plunge is a feed move at the position the program went to last.
    std::vector<std::pair<long, long>> got;
    std::stringstream ss(testkit::read_file(dir / "drill.mil"));
    std::string line;
    long x = 0, y = 0;
    while (std::getline(ss, line)) {
        size_t px = line.find(" X"), py = line.find(" Y");
        if (px != std::string::npos && py != std::string::npos) {
            x = std::stol(line.substr(px + 2));
            y = std::stol(line.substr(py + 2));
        }
        if (line.rfind("G01 Z-", 0) == 0) got.push_back({x, y});
    }
    ASSERT_EQ(got.size(), want.size());
    // One translation for all: the one that takes the first expected hole
    // onto the nearest plunge, checked on every hole.
    auto units = [](double inch) { return inch * 1000.0 * 2.54; };
    std::vector<bool> used(got.size(), false);
    double tx = 0, ty = 0;
    {
        double sx = 0, sy = 0;
        for (auto [gx, gy] : got) sx += gx, sy += gy;
        for (auto [wx, wy] : want) sx -= units(wx), sy -= units(wy);
        tx = sx / static_cast<double>(got.size());
        ty = sy / static_cast<double>(got.size());
    }
    size_t matched = 0;
    for (auto [wx, wy] : want) {
        double ex = units(wx) + tx, ey = units(wy) + ty;
        for (size_t k = 0; k < got.size(); ++k) {
            if (used[k]) continue;
            if (std::fabs(got[k].first - ex) <= 3 && std::fabs(got[k].second - ey) <= 3) {
                used[k] = true;
                ++matched;
                break;
            }
        }
    }
    EXPECT_EQ(matched, want.size());
}

INSTANTIATE_TEST_SUITE_P(Examples, GerbvDrill,
                         ::testing::Values(copper_file{"hellboard/hellboard.plated-drill.cnc"},
                                           copper_file{"nollezappare/ThruHolePlated.ncd"}),
                         [](const ::testing::TestParamInfo<copper_file>& i) {
                             std::string n = i.param.name;
                             n = n.substr(n.rfind('/') + 1);
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
