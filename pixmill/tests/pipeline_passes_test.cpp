// The picture pipeline pass by pass: each pass runs on a job state and
// files set up by the test, in a scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pixmill/bmp2file.h"
#include "pixmill/ggen2.h"
#include "pixmill/job.h"
#include "pixmill/optimize.h"
#include "pixmill/strokes.h"
#include "pixmill/vtrace.h"
#include "pixmill/window.h"
#include "platform/console.h"
#include "platform/raster.h"
#include "pixmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;
namespace bgi = plat::bgi;

using testkit::crlf;

// Runs `f`, which is expected to end the program; returns its status.
int quit_status(const std::function<void()>& f) {
    try {
        f();
    } catch (const plat::exit_request& e) {
        return e.status;
    }
    return -1;
}

// What a test hands a pass: the settings and geometry it builds, the
// window and the pen state between passes.
struct test_job : pixmill::settings, pixmill::grid {
    pixmill::pen_state UD = 0;
    uint16_t X = 0, Y = 0;
    pixmill::grid& geo() { return *this; }
};

// A 16-bit little-endian header word of the open picture; bytes past the
// end read 0.
uint16_t header_word(plat::raw_reader& f, uint64_t off) {
    uint8_t b[2] = {0, 0};
    if (f.seek(off)) f.read(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

class pass : public ::testing::Test {
protected:
    void SetUp() override { plat::fake_console(""); }
    void TearDown() override {
        if (bgi::in_graphics()) bgi::closegraph();
    }
    // The passes on the test's job.
    void bmp2file() {
        pixmill::picture_header h{header_word(fp, 10), header_word(fp, 18), header_word(fp, 22)};
        job.geo() = pixmill::bmp2file(fp, h, job, work, "bitmap.000");
    }
    void bmp2disp(uint16_t w, uint16_t h) { pixmill::bmp2disp(bp, job, job, {job.X, job.Y, w, h}); }
    void hatch(int16_t w, int16_t h, int16_t n) { pixmill::hatch(w, h, n, job.htcstp); }
    void trace() { job.UD = pixmill::trace(job, job, work, "bitmap.000", "swp.000"); }
    void optx() { job.UD = pixmill::optx(work, "swp.000", "swp0.000", job.UD); }
    void opty() { job.UD = pixmill::opty(work, "swp0.000", "swp1.000", job.UD); }
    void optb() { job.UD = pixmill::optb(work, "swp1.000", "swp2.000", job.UD); }
    int ggen() { return pixmill::ggen(job, job, work, {"swp2.000", "m.mil.tmp", "m.mil"}, job.UD); }
    void working_bitmap(const std::vector<std::string>& rows, uint16_t width, uint16_t xdiv, uint16_t ydiv);

    test_job job;
    pixmill::working_files work;
    plat::raw_reader fp;  // the source picture
    plat::raw_reader bp;  // the working bitmap
    std::string file(const std::string& name) { return read_file(dir / name); }
    bool has(const std::string& name) { return testkit::exists(dir / name); }

    testkit::scratch_dir dir;
    testkit::in_dir here{dir.path()};
};

// ---------------------------------------------------------------- pass 1

// A source picture: header words at 10, 18 and 22, pixel data at `offset`.
std::string picture(uint16_t width, uint16_t height, const std::string& data, uint16_t offset = 62) {
    std::string f(offset, '\0');
    f[0] = 'B';
    f[1] = 'M';
    auto word = [&](int at, uint16_t v) {
        f[at] = static_cast<char>(v & 255);
        f[at + 1] = static_cast<char>(v >> 8);
    };
    word(10, offset);
    word(18, width);
    word(22, height);
    for (int i = 24; i < offset; ++i) f[i] = '\x55';  // nothing else is read
    return f + data;
}

using bmp2file_pass = pass;

TEST_F(bmp2file_pass, window_grid_from_the_padded_width) {
    struct {
        uint16_t width, height, xdiv, ydiv;
        uint16_t xmax, xint, xmod, yint, ymod;
    } cases[] = {
        {100, 10, 200, 200, 128, 0, 128, 0, 10},
        {64, 3, 16, 16, 64, 4, 0, 0, 3},
        {640, 480, 200, 200, 640, 3, 40, 2, 80},
        {256, 400, 128, 200, 256, 2, 0, 2, 0},
        {33, 1, 16, 16, 64, 4, 0, 0, 1},
    };
    for (auto& c : cases) {
        job = {};
        write_file(dir / "pic.bmp", picture(c.width, c.height, ""));
        ASSERT_TRUE(fp.open("pic.bmp"));
        job.XDIV = c.xdiv;
        job.YDIV = c.ydiv;
        bmp2file();
        SCOPED_TRACE(c.width);
        EXPECT_EQ(job.XREAL, c.width);
        EXPECT_EQ(job.YMAX, c.height);
        EXPECT_EQ(job.XMAX, c.xmax);
        EXPECT_EQ(job.XINT, c.xint);
        EXPECT_EQ(job.XMOD, c.xmod);
        EXPECT_EQ(job.YINT, c.yint);
        EXPECT_EQ(job.YMOD, c.ymod);
        EXPECT_EQ(file("bitmap.000").size(), size_t{c.height} * c.xmax / 8);
    }
}

TEST_F(bmp2file_pass, polarity_and_dropped_right_edge) {
    // 100 pixels wide: 16 bytes a row, bytes 12..15 always 0 (pixels 96..99
    // and the padding are dropped).
    std::string row;
    for (int k = 0; k < 16; ++k) row += static_cast<char>(k == 0 ? 0x0F : 0x3C);
    std::string data = row + row;
    struct {
        char inverz;
        uint8_t first, middle;
    } cases[] = {{'N', 0xF0, 0xC3}, {'o', 0xF0, 0xC3}, {'I', 0x0F, 0x3C}, {'i', 0x0F, 0x3C}};
    for (auto& c : cases) {
        job = {};
        write_file(dir / "pic.bmp", picture(100, 2, data));
        ASSERT_TRUE(fp.open("pic.bmp"));
        job.XDIV = job.YDIV = 200;
        job.INVERZ = c.inverz;
        bmp2file();
        std::string expect_row(1, static_cast<char>(c.first));
        expect_row += std::string(11, static_cast<char>(c.middle)) + std::string(4, '\0');
        EXPECT_EQ(file("bitmap.000"), expect_row + expect_row) << c.inverz;
    }
}

TEST_F(bmp2file_pass, reads_from_the_data_offset_and_announces_itself) {
    write_file(dir / "pic.bmp", picture(64, 1, std::string(8, '\xFF') + std::string(8, '\0'), 200));
    ASSERT_TRUE(fp.open("pic.bmp"));
    job.XDIV = job.YDIV = 200;
    bmp2file();
    EXPECT_EQ(file("bitmap.000"), std::string(8, '\0'));
    EXPECT_EQ(plat::fake_stdout(), "x=64 y=1\nPass 1\n");
    EXPECT_TRUE(fp.is_open());
}

TEST_F(bmp2file_pass, a_short_source_is_padded_as_unreadable_bytes) {
    // One and a half rows of 8 bytes out of 3 rows: the missing bytes count
    // as 255, so they come out 0 (normal) or 255 (inverse) where pixels are
    // kept; the dropped last byte of the 60-pixel rows is 0 either way.
    std::string data(12, '\x0F');
    for (char inv : {'N', 'I'}) {
        job = {};
        write_file(dir / "pic.bmp", picture(60, 3, data));
        ASSERT_TRUE(fp.open("pic.bmp"));
        job.XDIV = job.YDIV = 16;
        job.INVERZ = inv;
        bmp2file();
        char have = inv == 'N' ? '\xF0' : '\x0F', miss = inv == 'N' ? '\0' : '\xFF';
        std::string expect = std::string(7, have) + '\0' + std::string(4, have) +
                             std::string(3, miss) + '\0' + std::string(7, miss) + '\0';
        EXPECT_EQ(file("bitmap.000"), expect) << inv;
    }
}

TEST_F(bmp2file_pass, unwritable_bitmap_ends_with_the_message) {
    write_file(dir / "pic.bmp", picture(64, 1, std::string(8, '\0')));
    ASSERT_TRUE(fp.open("pic.bmp"));
    job.XDIV = job.YDIV = 200;
    ASSERT_EQ(::mkdir((dir / "bitmap.000").c_str(), 0755), 0);  // cannot be created as a file
    EXPECT_EQ(quit_status([&] { bmp2file(); }), 1);
    EXPECT_EQ(plat::fake_stdout(), "\nUnsuccesful temporary file open\n\a");
}

// ------------------------------------------------------- raster and filters

void start_screen() {
    pixmill::INITGRAPH();
    bgi::setcolor(3);
}

// The window (0, 0)..(w-1, h-1) as text, one character a pixel: '.' 0,
// 'o' 3, '#' 15.
std::string window_text(int w, int h) {
    std::string s;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            int c = bgi::getpixel(i, j);
            s += c == 0 ? '.' : c == 3 ? 'o' : c == 15 ? '#' : '?';
        }
        s += '\n';
    }
    return s;
}

// Draws `rows` ('#' ink) at the top-left corner as bmp2disp would.
void draw(const std::vector<std::string>& rows) {
    bgi::cleardevice();
    for (size_t j = 0; j < rows.size(); ++j)
        for (size_t i = 0; i < rows[j].size(); ++i)
            if (rows[j][i] == '#') bgi::putpixel(static_cast<int>(i), static_cast<int>(j), 15);
}

using raster_pass = pass;

TEST_F(raster_pass, bmp2disp_reads_each_window_row_from_its_offset) {
    // 640 x 600 working bitmap; every byte holds the low bits of its offset.
    std::string bm(600 * 80, '\0');
    for (size_t i = 0; i < bm.size(); ++i) bm[i] = static_cast<char>((i * 7 + i / 80) & 255);
    write_file(dir / "bitmap.000", bm);
    ASSERT_TRUE(bp.open("bitmap.000"));
    job.XMAX = 640;
    job.XDIV = job.YDIV = 200;
    job.X = 1;
    job.Y = 2;
    start_screen();
    bgi::putpixel(300, 300, 3);  // cleared first
    bmp2disp(200, 200);
    for (int i = 0; i < 200; ++i) {
        size_t off = (400u + static_cast<unsigned>(i)) * 640 / 8 + 25;
        if (i == 0) {
            ASSERT_EQ(off, 32025u);
        }
        for (int x = 0; x < 200; ++x) {
            int bit = (static_cast<uint8_t>(bm[off + static_cast<size_t>(x / 8)]) >> (7 - x % 8)) & 1;
            ASSERT_EQ(bgi::getpixel(x, i), bit ? 15 : 0) << x << "," << i;
        }
        for (int x = 200; x < 640; ++x) ASSERT_EQ(bgi::getpixel(x, i), 0);
    }
    for (int y = 200; y < 480; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(bgi::getpixel(x, y), 0);
}

TEST_F(raster_pass, bmp2disp_leaves_rows_past_the_end_of_the_bitmap_blank) {
    // 32 pixels wide, 3 rows of 0xFF, the last one cut after 2 bytes.
    write_file(dir / "bitmap.000", std::string(10, '\xFF'));
    ASSERT_TRUE(bp.open("bitmap.000"));
    job.XMAX = 32;
    job.XDIV = job.YDIV = 16;
    start_screen();
    bmp2disp(32, 5);
    EXPECT_EQ(window_text(33, 5), std::string(32, '#') + ".\n" + std::string(32, '#') + ".\n" +
                                      std::string(16, '#') + std::string(17, '.') + "\n" +
                                      std::string(33, '.') + "\n" + std::string(33, '.') + "\n");
}

TEST_F(raster_pass, edge_keeps_the_pixels_next_to_background) {
    start_screen();
    struct {
        std::vector<std::string> in;
        int w, h;
        std::string out;
    } cases[] = {
        {{".....", "..#..", "....."}, 5, 3, ".....\n..#..\n.....\n"},
        {{".....", ".###.", ".###.", ".###.", "....."}, 5, 5,
         ".....\n.###.\n.#o#.\n.###.\n.....\n"},
        // A full window: the border is not background, nothing to trace.
        {{"####", "####", "####"}, 4, 3, "oooo\noooo\noooo\n"},
        // A shape cut by the border has no outline along it.
        {{"###.", "###.", "###."}, 4, 3, "oo#.\noo#.\noo#.\n"},
        // Diagonal neighbours do not count.
        {{"#.#", ".#.", "#.#"}, 3, 3, "#.#\n.#.\n#.#\n"},
    };
    for (auto& c : cases) {
        draw(c.in);
        pixmill::edge(static_cast<int16_t>(c.w), static_cast<int16_t>(c.h));
        EXPECT_EQ(window_text(c.w, c.h), c.out);
    }
}

TEST_F(raster_pass, edge_matches_its_neighbour_rule_on_random_windows) {
    start_screen();
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        int w = 8 + static_cast<int>(rng() % 60), h = 1 + static_cast<int>(rng() % 50);
        std::vector<std::string> rows(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
        for (auto& r : rows)
            for (auto& c : r) c = rng() % 3 ? '#' : '.';
        draw(rows);
        pixmill::edge(static_cast<int16_t>(w), static_cast<int16_t>(h));
        auto ink = [&](int i, int j) { return rows[static_cast<size_t>(j)][static_cast<size_t>(i)] == '#'; };
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                int expect = 0;
                if (ink(i, j)) {
                    bool open = (i > 0 && !ink(i - 1, j)) || (i + 1 < w && !ink(i + 1, j)) ||
                                (j > 0 && !ink(i, j - 1)) || (j + 1 < h && !ink(i, j + 1));
                    expect = open ? 15 : 3;
                }
                ASSERT_EQ(bgi::getpixel(i, j), expect) << i << "," << j;
            }
        // Outside the window nothing changes.
        for (int i = 0; i < 640; ++i) ASSERT_EQ(bgi::getpixel(i, h), 0);
    }
}

TEST_F(raster_pass, hatch_rows_start_at_the_signed_16_bit_remainder) {
    start_screen();
    struct {
        int w, h, n, step;
        int first;  // first hatch row, -1 for none
    } cases[] = {
        {200, 200, 2, 8, 0},    // 400 mod 8
        {200, 100, 3, 8, 4},    // 300 mod 8
        {40, 199, 165, 8, 3},   // 32835 wraps to -32701; remainder -5: rows -5, 3, 11, ...
        {40, 100, 0, 7, 0},
        {40, 50, 1, 60, -1},    // first row 50 is past the window
        {40, 20, 1, 0, -1},     // no step: no hatch rows
        {40, 20, 1, -3, -1},
    };
    for (auto& c : cases) {
        bgi::cleardevice();
        for (int j = 0; j < c.h; ++j)
            for (int i = 0; i < c.w; ++i)
                if ((i + j) % 3) bgi::putpixel(i, j, 15);
        job.htcstp = static_cast<int16_t>(c.step);
        hatch(static_cast<int16_t>(c.w), static_cast<int16_t>(c.h), static_cast<int16_t>(c.n));
        SCOPED_TRACE(c.n);
        for (int j = 0; j < c.h; ++j) {
            bool hatched = c.first >= 0 && j >= c.first && (j - c.first) % c.step == 0;
            for (int i = 0; i < c.w; ++i) {
                int expect = (i + j) % 3 ? (hatched ? 15 : 3) : 0;
                ASSERT_EQ(bgi::getpixel(i, j), expect) << i << "," << j;
            }
        }
    }
}

TEST_F(raster_pass, hatch_works_on_the_drawn_window_not_on_outlines) {
    start_screen();
    draw({"####", "####", "####", "####"});
    job.htcstp = 2;
    hatch(4, 4, 1);  // 4 mod 2 = 0: rows 0 and 2
    EXPECT_EQ(window_text(4, 4), "####\noooo\n####\noooo\n");
}

// ------------------------------------------------------------------ pass 2

// Writes "bitmap.000" from rows of '#' (working-bitmap row 0 first) and sets
// the geometry as pass 1 would.
void pass::working_bitmap(const std::vector<std::string>& rows, uint16_t width, uint16_t xdiv, uint16_t ydiv) {
    job.XREAL = width;
    job.XMAX = static_cast<uint16_t>((width + 31) / 32 * 32);
    job.YMAX = static_cast<uint16_t>(rows.size());
    job.XDIV = xdiv;
    job.YDIV = ydiv;
    job.XINT = job.XMAX / xdiv;
    job.XMOD = job.XMAX % xdiv;
    job.YINT = job.YMAX / ydiv;
    job.YMOD = job.YMAX % ydiv;
    std::string bm(size_t{job.YMAX} * job.XMAX / 8, '\0');
    for (size_t j = 0; j < rows.size(); ++j)
        for (size_t i = 0; i < rows[j].size(); ++i)
            if (rows[j][i] == '#') bm[j * job.XMAX / 8 + i / 8] |= static_cast<char>(0x80 >> (i % 8));
    write_file("bitmap.000", bm);
}

std::vector<std::string> blank_rows(int w, int h) {
    return std::vector<std::string>(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
}

void ink(std::vector<std::string>& rows, int i, int j) { rows[static_cast<size_t>(j)][static_cast<size_t>(i)] = '#'; }

using trace_pass = pass;

TEST_F(trace_pass, small_shapes_give_their_strokes) {
    struct {
        const char* name;
        std::vector<std::pair<int, int>> pixels;
        std::string strokes;
    } cases[] = {
        {"nothing", {}, "U\n"},
        {"lone pixel", {{7, 5}}, "U\n   7    5\nD\nU\n"},
        {"2x2 block", {{3, 2}, {4, 2}, {3, 3}, {4, 3}}, "U\n   3    2\nD\n4 2\n4 3\n3 3\nU\n"},
        {"horizontal run", {{20, 9}, {21, 9}, {22, 9}, {23, 9}}, "U\n  20    9\nD\n21 9\n22 9\n23 9\nU\n"},
        {"box sweep",
         {{2, 2}, {3, 2}, {4, 2}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {3, 4}},
         "U\n   2    2\nD\n3 2\n4 2\n5 2\n5 3\n5 4\n5 5\nU\n3 4\nD\nU\n"},
        {"two strokes in scan order", {{9, 1}, {2, 3}}, "U\n   9    1\nD\nU\n   2    3\nD\nU\n"},
    };
    for (auto& c : cases) {
        job = {};
        auto rows = blank_rows(64, 16);
        for (auto [i, j] : c.pixels) ink(rows, i, j);
        working_bitmap(rows, 64, 64, 16);
        trace();
        EXPECT_EQ(file("swp.000"), crlf(c.strokes)) << c.name;
        EXPECT_FALSE(has("bitmap.000"));
        EXPECT_EQ(job.UD, 0);
        EXPECT_FALSE(bgi::in_graphics());
    }
}

TEST_F(trace_pass, a_filled_rectangle_is_one_spiral_walk) {
    auto rows = blank_rows(32, 20);
    for (int j = 10; j <= 13; ++j)
        for (int i = 10; i <= 15; ++i) ink(rows, i, j);
    working_bitmap(rows, 32, 32, 200);
    trace();
    EXPECT_EQ(file("swp.000"),
              crlf("U\n  10   10\nD\n"
                   "11 10\n12 10\n13 10\n14 10\n15 10\n15 11\n15 12\n15 13\n"
                   "14 13\n13 13\n12 13\n11 13\n10 13\n10 12\n10 11\n"
                   "11 11\n12 11\n13 11\n14 11\n14 12\n13 12\n12 12\n11 12\nU\n"));
    EXPECT_EQ(plat::fake_stdout(), "Pass 2\n");
}

TEST_F(trace_pass, windows_are_traced_apart_with_their_origins) {
    // 64 x 20 in windows of 16 x 8: a line along row 9 crosses every window
    // border of its window row; the last window row is 4 high.
    auto rows = blank_rows(64, 20);
    for (int i = 14; i <= 18; ++i) ink(rows, i, 9);
    ink(rows, 40, 17);
    ink(rows, 40, 18);
    working_bitmap(rows, 64, 16, 8);
    ASSERT_EQ(job.XMOD, 0);  // the last window column has no pixels
    trace();
    EXPECT_EQ(file("swp.000"), crlf("U\n  14    9\nD\n15 9\nU\n  16    9\nD\n17 9\n18 9\nU\n"
                                    "  40   17\nD\n40 18\nU\n"));
}

TEST_F(trace_pass, edge_mode_traces_outlines_and_hatching_follows_a_q_line) {
    auto rows = blank_rows(32, 8);
    for (int j = 1; j <= 5; ++j)
        for (int i = 1; i <= 4; ++i) ink(rows, i, j);
    working_bitmap(rows, 32, 32, 8);  // YINT 1: the hatch phase is 1 x h
    job.EDGE = 'e';
    job.HATCH = 'h';
    job.htcstp = 3;
    trace();
    // Outline: 4 x 5 ring, walked right, down, left, up. Hatch run: window
    // 0 is 8 high, 1 x 8 mod 3 = 2: rows 2 and 5; window 1 is 0 high.
    EXPECT_EQ(file("swp.000"), crlf("U\n   1    1\nD\n2 1\n3 1\n4 1\n4 2\n4 3\n4 4\n4 5\n"
                                    "3 5\n2 5\n1 5\n1 4\n1 3\n1 2\nU\n"
                                    "Q\n   1    2\nD\n2 2\n3 2\n4 2\nU\n   1    5\nD\n2 5\n3 5\n4 5\nU\n"));
}

TEST_F(trace_pass, hatch_setting_needs_edge_mode_and_q_stands_without_ink) {
    auto rows = blank_rows(32, 4);
    ink(rows, 3, 1);
    working_bitmap(rows, 32, 32, 200);
    job.EDGE = 'S';
    job.HATCH = 'H';
    job.htcstp = 8;
    trace();
    EXPECT_EQ(file("swp.000"), crlf("U\n   3    1\nD\nU\n"));

    job = {};
    working_bitmap(blank_rows(32, 4), 32, 32, 200);
    job.EDGE = 'E';
    job.HATCH = 'H';
    job.htcstp = 8;
    trace();
    EXPECT_EQ(file("swp.000"), crlf("U\nQ\n"));
}

// The tracer as described, recursive, on the raster: a model to check the
// order of nested walks.
struct model {
    std::ostringstream out;
    int16_t ud = 0;
    int height;  // YMAX
    void pt(int i, int j) { out << i << ' ' << j << '\n'; }
    void retrace(int x, int y) {
        int xmin = 65535, xmax = 0, ymin = 65535, ymax = 0;
        bgi::putpixel(x, y, 3);
        static const int sx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, sy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
        int od = 0, i = x, j = y;
        for (;;) {
            int d = -1;
            for (int n = 0; n < 8 && d < 0; ++n) {
                int t = (od + 7 + n) % 8;
                if (bgi::getpixel(i + sx[t], j + sy[t]) == 15) d = t;
            }
            if (d < 0) break;
            i += sx[d];
            j += sy[d];
            bgi::putpixel(i, j, 3);
            od = d;
            xmin = std::min(xmin, i);
            xmax = std::max(xmax, i);
            ymin = std::min(ymin, j);
            ymax = std::min(std::max(ymax, j), height);
            pt(i, j);
        }
        if (ud == 1) out << "U\n", ud = 0;
        for (int k = xmin; k <= xmax; ++k)
            for (int l = ymin; l <= ymax; ++l)
                if (bgi::getpixel(k, l) == 15) {
                    pt(k, l);
                    if (ud == 0) out << "D\n", ud = 1;
                    retrace(k, l);
                    if (ud == 1) out << "U\n", ud = 0;
                }
    }
    std::string run(const std::vector<std::string>& rows) {
        out << "U\n";
        draw(rows);
        for (int j = 0; j < static_cast<int>(rows.size()); ++j)
            for (int i = 0; i < static_cast<int>(rows[0].size()); ++i)
                if (bgi::getpixel(i, j) == 15) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%4d %4d\n", i, j);
                    out << buf;
                    if (ud == 0) out << "D\n", ud = 1;
                    retrace(i, j);
                    if (ud == 1) out << "U\n", ud = 0;
                }
        return out.str();
    }
};

TEST_F(trace_pass, nested_walks_come_out_in_the_recursive_order) {
    std::mt19937 rng(11);
    for (int round = 0; round < 12; ++round) {
        job = {};
        int w = 64, h = 48;
        auto rows = blank_rows(w, h);
        // Random dots, bars and hollow boxes: plenty of ink left inside
        // the boxes of finished walks.
        for (int n = 0; n < 40; ++n) {
            int x0 = static_cast<int>(rng() % static_cast<unsigned>(w - 8)),
                y0 = static_cast<int>(rng() % static_cast<unsigned>(h - 8));
            int kind = static_cast<int>(rng() % 3), s = 2 + static_cast<int>(rng() % 6);
            for (int a = 0; a <= s; ++a)
                for (int b = 0; b <= s; ++b) {
                    bool on = kind == 0 ? (a == 0 || b == 0 || a == s || b == s)
                              : kind == 1 ? b == a
                                          : rng() % 2 == 0;
                    if (on) ink(rows, x0 + a, y0 + b);
                }
        }
        working_bitmap(rows, static_cast<uint16_t>(w), static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        start_screen();
        model m{{}, 0, h};
        std::string expect = m.run(rows);
        bgi::closegraph();
        trace();
        ASSERT_EQ(file("swp.000"), crlf(expect)) << round;
    }
}

// Every stroke-file point of a surface-mode trace, with its pen state.
struct traced {
    std::multiset<std::pair<int, int>> points;
    bool neighbours = true;  // each path point next to the one before
};

traced read_strokes(const std::string& text) {
    traced t;
    std::istringstream in(text);
    std::string line;
    int px = -10, py = -10;
    bool down = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "U" || line == "D") {
            down = line == "D";
            continue;
        }
        int x, y;
        if (std::sscanf(line.c_str(), "%d%d", &x, &y) != 2) continue;
        if (down && (std::abs(x - px) > 1 || std::abs(y - py) > 1)) t.neighbours = false;
        t.points.insert({x, y});
        px = x;
        py = y;
    }
    return t;
}

TEST_F(trace_pass, deep_nesting_of_concentric_rings_is_traced_to_the_end) {
    // A full 632 x 472 window of one-pixel rings with one-pixel gaps: 118
    // levels of walks nested in the boxes of the ones around them.
    const int w = 632, h = 472;
    auto rows = blank_rows(w, h);
    size_t count = 0;
    for (int r = 0; 2 * r < h / 2; ++r)
        for (int j = 2 * r; j < h - 2 * r; ++j)
            for (int i = 2 * r; i < w - 2 * r; ++i)
                if (i == 2 * r || j == 2 * r || i == w - 1 - 2 * r || j == h - 1 - 2 * r) {
                    ink(rows, i, j);
                    ++count;
                }
    working_bitmap(rows, w, w, h);
    trace();
    auto t = read_strokes(file("swp.000"));
    EXPECT_TRUE(t.neighbours);
    EXPECT_EQ(t.points.size(), count);
    std::set<std::pair<int, int>> distinct(t.points.begin(), t.points.end());
    EXPECT_EQ(distinct.size(), count);
}

TEST_F(trace_pass, overrun_closes_the_screen_and_ends_at_the_next_pixel_read) {
    // The check only fires when a walk reaches a column past the picture
    // width; a width below the ink's columns makes it fire.
    auto rows = blank_rows(32, 2);
    ink(rows, 5, 0);
    ink(rows, 6, 0);
    ink(rows, 7, 0);
    working_bitmap(rows, 32, 32, 200);
    job.XREAL = 5;
    EXPECT_EQ(quit_status([&] { trace(); }), 255);
    EXPECT_EQ(plat::fake_stdout(), "Pass 2\n\a\nOverrun error! Try to reduce the size of window!\n"
                                   "\r\nBGI Error: Not in graphics mode\r\n\r\n");
    EXPECT_EQ(file("swp.000"), crlf("U\n   5    0\nD\n6 0\n"));
    EXPECT_TRUE(has("bitmap.000"));
}

// Windows traced beside the screen, on 1, 2, 3 and 16 threads, give the
// lines of the screen's own trace byte for byte: pictures whose last window column
// or row is partial or empty, outlines and the hatch run, tiny windows (many
// batches of windows in flight) and one window larger than the picture.
TEST_F(trace_pass, windows_traced_on_threads_give_the_lines_of_one_thread) {
    std::mt19937 rng(41);
    struct geometry {
        int w, h;
        uint16_t xdiv, ydiv;
    } shapes[] = {{100, 37, 16, 16}, {64, 48, 16, 16}, {96, 40, 24, 40}, {33, 70, 16, 24}, {200, 100, 632, 472}};
    for (auto& gm : shapes)
        for (const char* mode : {"S", "E", "EH"}) {
            auto rows = blank_rows(gm.w, gm.h);
            for (int n = 0; n < gm.w * gm.h / 12; ++n) {
                int x = static_cast<int>(rng() % static_cast<unsigned>(gm.w)), y = static_cast<int>(rng() % static_cast<unsigned>(gm.h));
                for (int k = 0; k < 4 && x + k < gm.w; ++k) ink(rows, x + k, y);
            }
            std::string expect;
            for (unsigned threads : {0u, 1u, 2u, 3u, 16u}) {
                job = {};
                working_bitmap(rows, static_cast<uint16_t>(gm.w), gm.xdiv, gm.ydiv);
                job.EDGE = mode[0];
                job.HATCH = mode[1] ? 'H' : 'P';
                job.htcstp = 3;
                plat::fake_console("");
                EXPECT_EQ(pixmill::trace(job, job, work, "bitmap.000", "swp.000", threads), 0);
                std::string got = file("swp.000");
                if (threads == 0)
                    expect = got;
                else
                    EXPECT_EQ(got, expect) << gm.w << "x" << gm.h << " " << mode << " on " << threads;
                EXPECT_FALSE(has("bitmap.000"));
                EXPECT_EQ(plat::fake_stdout(), "Pass 2\n");
            }
        }
}

TEST_F(trace_pass, an_overrun_beside_the_screen_is_told_as_on_the_screen) {
    auto rows = blank_rows(64, 20);
    ink(rows, 40, 15);
    ink(rows, 5, 0);
    ink(rows, 6, 0);
    ink(rows, 7, 0);
    working_bitmap(rows, 64, 16, 8);
    job.XREAL = 5;
    EXPECT_EQ(quit_status([&] { pixmill::trace(job, job, work, "bitmap.000", "swp.000", 4); }), 255);
    EXPECT_EQ(plat::fake_stdout(), "Pass 2\n\a\nOverrun error! Try to reduce the size of window!\n"
                                   "\r\nBGI Error: Not in graphics mode\r\n\r\n");
    EXPECT_EQ(file("swp.000"), crlf("U\n   5    0\nD\n6 0\n"));
    plat::fake_console("");
    EXPECT_EQ(quit_status([&] { pixmill::trace(job, job, work, "bitmap.000", "swp.000", 1); }), 255);
    EXPECT_EQ(plat::fake_stdout(), "Pass 2\n\a\nOverrun error! Try to reduce the size of window!\n"
                                   "\r\nBGI Error: Not in graphics mode\r\n\r\n");
    EXPECT_EQ(file("swp.000"), crlf("U\n   5    0\nD\n6 0\n"));
}

TEST_F(trace_pass, missing_bitmap_or_unwritable_stroke_file_ends_with_the_message) {
    EXPECT_EQ(quit_status([&] { trace(); }), 1);
    EXPECT_EQ(plat::fake_stdout(), "Pass 2\n\nUnsuccesful temporary file open\n\a");
    EXPECT_FALSE(has("swp.000"));

    plat::fake_console("");
    working_bitmap(blank_rows(32, 2), 32, 32, 200);
    ASSERT_EQ(::mkdir("swp.000", 0755), 0);
    EXPECT_EQ(quit_status([&] { trace(); }), 1);
    EXPECT_EQ(plat::fake_stdout(), "Pass 2\n\nUnsuccesful temporary file open\n\a");
}

// ------------------------------------------------------------ passes 3..5

using stroke_reader = pass;

TEST_F(stroke_reader, rowin_converts_like_the_c_library) {
    const char* lines[] = {
        "12 34",  "   7    9",  "+7+8", "5-3", "-1 -5", "4294967296 1", "65536 65537",
        "18446744073709551615 18446744073709551616", "-18446744073709551615 3",
        "99999999999999999999999 70000", "- 5", "+ 3", "0x10 3", "7", "12a34", "",
        " \t\v\f12\t34", "x", "-0 -4294967295", "00012 0",
    };
    for (const char* l : lines) {
        write_file("s", crlf(std::string(l) + "\n"));
        pixmill::stroke_reader vp;
        ASSERT_TRUE(vp.open("s"));
        uint16_t x = 111, y = 222;
        EXPECT_EQ(vp.next(&x, &y), 0) << l;
        unsigned a = 111, b = 222;
        std::sscanf(l, "%u%u", &a, &b);
        EXPECT_EQ(x, static_cast<uint16_t>(a)) << l;
        EXPECT_EQ(y, static_cast<uint16_t>(b)) << l;
        EXPECT_EQ(vp.next(&x, &y), -1);
    }
}

TEST_F(stroke_reader, rowin_line_kinds_long_lines_and_the_last_line) {
    std::string text = "U\nDown the rest ignored\n3 4\nQ 1 2\n" + std::string(85, '1') + "\n" +
                       std::string("5\0 6\n", 5) + "8 9";
    write_file("s", text);
    pixmill::stroke_reader vp(1);
    ASSERT_TRUE(vp.open("s"));
    uint16_t x = 0, y = 0;
    EXPECT_EQ(vp.next(&x, &y), 1);
    EXPECT_EQ(vp.pen(), 0);
    EXPECT_EQ(vp.next(&x, &y), 1);
    EXPECT_EQ(vp.pen(), 1);
    EXPECT_EQ(vp.next(&x, &y), 0);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
    EXPECT_EQ(vp.next(&x, &y), 2);
    EXPECT_EQ(x, 3);
    // 85 digits: a line of 80 (saturating), then one of 5 digits.
    EXPECT_EQ(vp.next(&x, &y), 0);
    EXPECT_EQ(x, 65535);
    EXPECT_EQ(y, 4);
    EXPECT_EQ(vp.next(&x, &y), 0);
    EXPECT_EQ(x, 11111 % 65536);
    // A NUL ends the numbers of its line.
    EXPECT_EQ(vp.next(&x, &y), 0);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 4);
    // "8 9" has no newline: dropped.
    EXPECT_EQ(vp.next(&x, &y), -1);
    EXPECT_EQ(x, 5);
}

// The line reader reads the stream's buffer in place, with a quick path
// for the lines the passes write; over a file of many buffers' worth of
// lines of every kind it must give what a character-by-character reader
// with sscanf gives.
TEST_F(stroke_reader, rowin_agrees_with_a_plain_reader_across_buffer_ends) {
    std::mt19937 rng(5);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string text;
    while (text.size() < 400000) {
        switch (pick(12)) {
        case 0: text += "U\r\n"; break;
        case 1: text += "D\r\n"; break;
        case 2: text += "Q\r\n"; break;
        case 3: text += "Down\n"; break;
        case 4: {  // "%4u %4u"
            char b[32];
            std::snprintf(b, sizeof b, "%4d %4d\r\n", pick(70000), pick(70000));
            text += b;
            break;
        }
        case 5: text += std::string(static_cast<size_t>(60 + pick(40)), ' ') + "12 34\r\n"; break;
        // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about
        // chains of string additions here.
        case 6:
            text += std::to_string(pick(100));
            text += "\r";
            text += std::to_string(pick(100));
            text += " 7\r\n";
            break;
        case 7:
            text += "-";
            text += std::to_string(pick(9));
            text += "\t+";
            text += std::to_string(pick(9));
            text += "\n";
            break;
        case 8:
            text += std::string(static_cast<size_t>(1 + pick(12)), '9');
            text += " ";
            text += std::to_string(pick(9));
            text += "\r\n";
            break;
        case 9: text += std::string("5\0 6\r\n", 6); break;
        default: {
            char b[32];
            std::snprintf(b, sizeof b, "%d %d\r\n", pick(66000), pick(66000));
            text += b;
        }
        }
    }
    text += "7 7";  // no newline: dropped
    write_file("s", text);

    // The plain reader: CR dropped, lines of at most 80, sscanf.
    struct line {
        int16_t r;
        uint16_t x, y, ud;
    };
    std::vector<line> expect;
    {
        unsigned x = 0, y = 0;
        int16_t ud = 0;
        std::string cur;
        for (char c : text) {
            if (c == '\r') continue;
            cur += c;
            if (c != '\n' && cur.size() < 80) continue;
            int16_t r = 0;
            if (cur[0] == 'U' || cur[0] == 'D') {
                ud = cur[0] == 'D';
                r = 1;
            } else if (cur[0] == 'Q') {
                r = 2;
            } else {
                std::sscanf(cur.c_str(), "%u%u", &x, &y);
            }
            expect.push_back({r, static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(ud)});
            cur.clear();
        }
    }
    pixmill::stroke_reader vp;
    ASSERT_TRUE(vp.open("s"));
    uint16_t x = 0, y = 0;
    for (size_t n = 0; n < expect.size(); ++n) {
        int16_t r = vp.next(&x, &y);
        ASSERT_EQ(r, expect[n].r) << n;
        ASSERT_EQ(x, expect[n].x) << n;
        ASSERT_EQ(y, expect[n].y) << n;
        ASSERT_EQ(vp.pen(), expect[n].ud) << n;
    }
    EXPECT_EQ(vp.next(&x, &y), -1);
}

struct opt_case {
    const char* name;
    std::string in, out3, out4, out5;  // after optx, then opty, then optb
};

class optimiser : public pass, public ::testing::WithParamInterface<opt_case> {};

TEST_P(optimiser, shortens_paths_pass_by_pass) {
    const auto& c = GetParam();
    write_file("swp.000", crlf(c.in));
    optx();
    EXPECT_FALSE(has("swp.000"));
    EXPECT_EQ(file("swp0.000"), crlf(c.out3));
    opty();
    EXPECT_FALSE(has("swp0.000"));
    EXPECT_EQ(file("swp1.000"), crlf(c.out4));
    optb();
    EXPECT_FALSE(has("swp1.000"));
    EXPECT_EQ(file("swp2.000"), crlf(c.out5));
    EXPECT_EQ(plat::fake_stdout(), "Pass 3\nPass 4\nPass 5\n");
}

const std::string rect_in =
    "U\n  10   10\nD\n11 10\n12 10\n13 10\n14 10\n15 10\n15 11\n15 12\n15 13\n"
    "14 13\n13 13\n12 13\n11 13\n10 13\n10 12\n10 11\n"
    "11 11\n12 11\n13 11\n14 11\n14 12\n13 12\n12 12\n11 12\nU\n";
const std::string rect_3 =
    "U\n10 10\nD\n11 10\n12 10\n13 10\n14 10\n15 10\n15 13\n"
    "14 13\n13 13\n12 13\n11 13\n10 13\n10 11\n"
    "11 11\n12 11\n13 11\n14 11\n14 12\n13 12\n12 12\n11 12\nU\n";
const std::string rect_4 = "U\n10 10\nD\n11 10\n15 10\n15 13\n10 13\n10 11\n14 11\n14 12\n11 12\nU\n";

INSTANTIATE_TEST_SUITE_P(
    strokes, optimiser,
    ::testing::Values(
        opt_case{"travel_points_and_pen_lines_stay", "U\n   3    4\nD\nU\n  9 9\nD\nU\n",
                 "U\n3 4\nD\nU\n9 9\nD\nU\n", "U\n3 4\nD\nU\n9 9\nD\nU\n", "U\n3 4\nD\nU\n9 9\nD\nU\n"},
        opt_case{"one_point_and_two_columns_unchanged_by_pass_3", "U\n0 0\nD\n1 1\nU\n2 2\nD\n3 3\n4 4\nU\n",
                 "U\n0 0\nD\n1 1\nU\n2 2\nD\n3 3\n4 4\nU\n", "U\n0 0\nD\n1 1\nU\n2 2\nD\n3 3\n4 4\nU\n",
                 "U\n0 0\nD\n1 1\nU\n2 2\nD\n3 3\n4 4\nU\n"},
        opt_case{"down_and_back_up_a_column_keeps_its_ends", "U\n5 0\nD\n5 1\n5 2\n5 1\nU\n",
                 "U\n5 0\nD\n5 1\n5 1\nU\n", "U\n5 0\nD\n5 1\n5 1\nU\n", "U\n5 0\nD\n5 1\n5 1\nU\n"},
        opt_case{"a_row_run_shortened_by_pass_4", "U\n9 10\nD\n10 10\n11 10\n12 10\n13 10\nU\n",
                 "U\n9 10\nD\n10 10\n11 10\n12 10\n13 10\nU\n", "U\n9 10\nD\n10 10\n13 10\nU\n",
                 "U\n9 10\nD\n10 10\n13 10\nU\n"},
        opt_case{"a_diagonal_run_keeps_its_first_two_and_last_points",
                 "U\n9 9\nD\n10 10\n11 11\n12 12\n13 13\n14 14\nU\n",
                 "U\n9 9\nD\n10 10\n11 11\n12 12\n13 13\n14 14\nU\n",
                 "U\n9 9\nD\n10 10\n11 11\n12 12\n13 13\n14 14\nU\n", "U\n9 9\nD\n10 10\n11 11\n14 14\nU\n"},
        opt_case{"steps_wrap_at_16_bits", "U\n1 0\nD\n0 0\n65535 0\n65534 1\n65533 2\n65532 3\nU\n",
                 "U\n1 0\nD\n0 0\n65535 0\n65534 1\n65533 2\n65532 3\nU\n",
                 "U\n1 0\nD\n0 0\n65535 0\n65534 1\n65533 2\n65532 3\nU\n",
                 "U\n1 0\nD\n0 0\n65535 0\n65534 1\n65532 3\nU\n"},
        opt_case{"the_filled_rectangle", rect_in, rect_3, rect_4, rect_4},
        opt_case{"q_lines_survive_in_place", "U\n1 1\nD\n1 2\n1 3\nU\nQ\n4 4\nD\n5 4\n6 4\n7 4\nU\n",
                 "U\n1 1\nD\n1 2\n1 3\nU\nQ\n4 4\nD\n5 4\n6 4\n7 4\nU\n",
                 "U\n1 1\nD\n1 2\n1 3\nU\nQ\n4 4\nD\n5 4\n7 4\nU\n",
                 "U\n1 1\nD\n1 2\n1 3\nU\nQ\n4 4\nD\n5 4\n7 4\nU\n"},
        opt_case{"a_line_without_numbers_repeats_the_point", "U\n4 4\nD\n5 5\nzz\n5 6\nU\n",
                 "U\n4 4\nD\n5 5\n5 6\nU\n", "U\n4 4\nD\n5 5\n5 6\nU\n", "U\n4 4\nD\n5 5\n5 6\nU\n"},
        opt_case{"points_pending_at_the_end_are_kept", "U\n1 1\nD\n2 1\n2 2\n2 3",
                 "U\n1 1\nD\n2 1\n2 2\n", "U\n1 1\nD\n2 1\n2 2\n", "U\n1 1\nD\n2 1\n2 2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(stroke_reader, points_before_the_first_pen_line_depend_on_the_pen_state) {
    // Pen down left over: path points with no stroke yet, dropped.
    // Pen up: travel points, copied.
    for (int16_t ud : {1, 0}) {
        write_file("swp.000", crlf("7 7\n8 8\nU\n3 3\nD\n4 4\nU\n"));
        job.UD = ud;
        optx();
        EXPECT_EQ(file("swp0.000"), crlf(std::string(ud ? "" : "7 7\n8 8\n") + "U\n3 3\nD\n4 4\nU\n"));
    }
}

TEST_F(stroke_reader, missing_input_or_unwritable_output_ends_with_the_message) {
    EXPECT_EQ(quit_status([&] { optx(); }), 1);
    EXPECT_EQ(plat::fake_stdout(), "Pass 3\n\nUnsuccesful temporary file open\n\a");

    plat::fake_console("");
    write_file("swp0.000", "U\r\n");
    ASSERT_EQ(::mkdir("swp1.000", 0755), 0);
    EXPECT_EQ(quit_status([&] { opty(); }), 1);
    EXPECT_EQ(plat::fake_stdout(), "Pass 4\n\nUnsuccesful temporary file open\n\a");
    EXPECT_TRUE(has("swp0.000"));
}

// ------------------------------------------------------------------ pass 6


struct ggen_setup {
    double scale = 10.0;
    char mirror = 'o';
    int16_t feed = 100, depth = 50, hdepth = 50;
    uint16_t xmax = 640;
};

class ggen_pass : public pass {
protected:
    int run_ggen(const std::string& strokes, const ggen_setup& s);
};

int ggen_pass::run_ggen(const std::string& strokes, const ggen_setup& s) {
    job = {};
    job.scale = s.scale;
    job.MIRROR = s.mirror;
    job.feed = s.feed;
    job.depth = s.depth;
    job.hdepth = s.hdepth;
    job.XMAX = s.xmax;
    write_file("swp2.000", crlf(strokes));
    return ggen();
}

TEST_F(ggen_pass, writes_the_program_of_its_strokes) {
    struct {
        const char* name;
        std::string strokes;
        ggen_setup s;
        std::string mil;
    } cases[] = {
        {"worked example", "U\n10 10\nD\n13 10\nU\n", {},
         "G29 F100\nG00 Z200\nX100 Y100\nG00 Z0\nG01 Z-50\nX130 Y100\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n"},
        {"only U", "U\n", {}, "G29 F100\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n"},
        {"first (0, 0) skipped, later written", "U\n0 0\nD\n0 0\n1 0\n0 0\nU\n", {},
         "G29 F100\nG00 Z200\nG00 Z0\nG01 Z-50\nX10 Y0\nX0 Y0\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n"},
        {"mirrored about XMAX, first (0, 0) still skipped", "U\n0 0\n0 3\nD\n64 3\nU\n", {1.0, 'M', 100, 50, 50, 64},
         "G29 F100\nG00 Z200\nX64 Y3\nG00 Z0\nG01 Z-50\nX0 Y3\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n"},
        {"mirror wraps at 16 bits", "U\n70 1\n", {1.0, 'm', 100, 50, 50, 64},
         "G29 F100\nG00 Z200\nX65530 Y1\nG00 Z2000\nG00 X0 Y0\n"},
        {"scale truncates toward zero", "U\n3 3\n10 7\n", {0.5, 'o', 100, 50, 50, 640},
         "G29 F100\nG00 Z200\nX1 Y1\nX5 Y3\nG00 Z2000\nG00 X0 Y0\n"},
        {"double product, 2.3 x 10 is 23", "U\n10 1\n", {2.3, 'o', 100, 50, 50, 640},
         "G29 F100\nG00 Z200\nX23 Y2\nG00 Z2000\nG00 X0 Y0\n"},
        {"negative scale just above -1 gives 0", "U\n1 1\n", {-0.99, 'o', 100, 50, 50, 640},
         "G29 F100\nG00 Z200\nX0 Y0\nG00 Z2000\nG00 X0 Y0\n"},
        {"largest coordinate", "U\n65535 1\n", {1.0, 'o', 100, 50, 50, 640},
         "G29 F100\nG00 Z200\nX65535 Y1\nG00 Z2000\nG00 X0 Y0\n"},
        {"Q switches to the hatch depth", "U\n1 1\nD\nU\nQ\n2 2\nD\nU\n", {1.0, 'o', 100, 50, 7, 640},
         "G29 F100\nG00 Z200\nX1 Y1\nG00 Z0\nG01 Z-50\nG00 Z200\nX2 Y2\nG00 Z0\nG01 Z-7\nG00 Z200\n"
         "G00 Z2000\nG00 X0 Y0\n"},
        {"feed unsigned, depth signed", "D\n", {1.0, 'o', -1, -5, 0, 640},
         "G29 F65535\nG00 Z0\nG01 Z--5\nG00 Z2000\nG00 X0 Y0\n"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run_ggen(c.strokes, c.s), 0) << c.name;
        EXPECT_EQ(file("m.mil"), crlf(c.mil)) << c.name;
        EXPECT_FALSE(has("swp2.000"));
        EXPECT_FALSE(has("m.mil.tmp"));
    }
    EXPECT_EQ(plat::fake_stdout().substr(0, 7), "Pass 6\n");
}

TEST_F(ggen_pass, the_section_line_changes_the_plunge_not_the_settings) {
    EXPECT_EQ(run_ggen("D\nQ\nD\n", {1.0, 'o', 100, 50, 9, 640}), 0);
    EXPECT_EQ(file("m.mil"), crlf("G29 F100\nG00 Z0\nG01 Z-50\nG00 Z0\nG01 Z-9\nG00 Z2000\nG00 X0 Y0\n"));
    EXPECT_EQ(job.depth, 50);
    EXPECT_EQ(job.hdepth, 9);
}

TEST_F(ggen_pass, coordinates_outside_the_machine_range_stop_the_run) {
    struct {
        double scale;
        std::string strokes;
    } cases[] = {
        {1.0, "U\n1 1\n65535 1\n"},  // fine: 65535
        {2.0, "U\n1 1\n32768 1\n"},  // 65536
        {1000.0, "U\n1 1\n1 70\n"},
        {-1.0, "U\n1 1\n"},          // -1 does not truncate to 0
        {HUGE_VAL, "U\n1 1\n"},      // infinite
        {std::nan(""), "U\n1 1\n"},
    };
    bool first = true;
    for (auto& c : cases) {
        write_file("m.mil", "earlier");
        plat::fake_console("");
        int status = run_ggen(c.strokes, {c.scale, 'o', 100, 50, 50, 640});
        EXPECT_FALSE(has("swp2.000"));
        EXPECT_FALSE(has("m.mil.tmp"));
        if (first) {
            EXPECT_EQ(status, 0);
            first = false;
            continue;
        }
        EXPECT_EQ(status, 1) << c.scale;
        EXPECT_EQ(file("m.mil"), "earlier");
        EXPECT_EQ(plat::fake_stdout(),
                  "Pass 6\n\nCoordinate out of range: the engraving exceeds 0..65535 units !\a\n");
    }
}

TEST_F(ggen_pass, the_first_point_skip_looks_before_mirroring_and_scaling) {
    // Mirrored, (0, 0) would be XMAX x scale = 70000: skipped, so no failure.
    EXPECT_EQ(run_ggen("U\n0 0\n", {1000.0, 'M', 100, 50, 50, 70}), 0);
    EXPECT_EQ(file("m.mil"), crlf("G29 F100\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n"));
}

TEST_F(ggen_pass, missing_strokes_or_unwritable_program_keep_the_earlier_program) {
    write_file("m.mil", "earlier");
    job = {};
    EXPECT_EQ(ggen(), 1);
    EXPECT_EQ(plat::fake_stdout(), "Pass 6\n\nUnsuccesful temporary file open\n\a");
    EXPECT_EQ(file("m.mil"), "earlier");

    plat::fake_console("");
    ASSERT_EQ(::mkdir("m.mil.tmp", 0755), 0);
    EXPECT_EQ(run_ggen("U\n", {}), 1);
    EXPECT_EQ(plat::fake_stdout(), "Pass 6\n\nUnsuccesful temporary file open\n\a");
    EXPECT_EQ(file("m.mil"), "earlier");
}

TEST_F(ggen_pass, a_stale_link_at_the_temporary_name_is_not_written_through) {
    write_file("other.txt", "keep");
    ASSERT_EQ(::symlink("other.txt", "m.mil.tmp"), 0);
    EXPECT_EQ(run_ggen("U\n", {}), 0);
    EXPECT_EQ(file("other.txt"), "keep");
    EXPECT_FALSE(has("m.mil.tmp"));
}

}  // namespace

namespace {

// ------------------------------------------------- passes 3 to 6 in one sweep

// Random stroke files as pass 2 writes them (a pen line first, "%4u" first
// points, runs of neighbouring points, a hatch section), through the four
// file passes and through the one sweep: the same lines, program, status and
// files left.
TEST(one_sweep, passes_3_to_6_in_one_sweep_agree_with_the_file_passes) {
    std::mt19937 rng(31);
    auto pick = [&](unsigned n) { return rng() % n; };
    for (int round = 0; round < 60; ++round) {
        std::string strokes = "U\n";
        unsigned x = pick(70), y = pick(70);
        bool section = false;
        for (int s = 0, n = 1 + static_cast<int>(pick(12)); s < n; ++s) {
            if (!section && pick(6) == 0) {
                strokes += "Q\nU\n";
                section = true;
            }
            char b[32];
            std::snprintf(b, sizeof b, "%4u %4u\n", x, y);
            strokes += b;
            strokes += "D\n";
            for (int k = 0, m = static_cast<int>(pick(30)); k < m; ++k) {
                int kind = static_cast<int>(pick(4));
                if (kind == 0) x = (x + 1) & 0xFFFF;
                if (kind == 1) y = (y + 1) & 0xFFFF;
                if (kind == 2) x = (x + 65535) & 0xFFFF, y = (y + 1) & 0xFFFF;
                if (kind == 3 && pick(3) == 0) x = 0, y = 0;
                strokes += std::to_string(x) + " " + std::to_string(y) + "\n";
            }
            strokes += "U\n";
        }
        pixmill::settings s;
        s.MIRROR = pick(2) ? 'M' : 'o';
        s.scale = pick(4) == 0 ? 1000.0 : 2.5;  // 1000: most pictures run out of range
        s.feed = 100;
        s.depth = 10;
        s.hdepth = 3;
        pixmill::grid g;
        g.XMAX = static_cast<uint16_t>(32 * (1 + pick(4)));

        struct outcome {
            int status;
            std::string out;
            std::vector<std::string> files;
            std::string mil;
        };
        auto run = [&](bool sweep) {
            testkit::scratch_dir d;
            testkit::in_dir here(d.path());
            write_file("m.mil", "earlier");
            plat::fake_console("");
            pixmill::working_files work;
            plat::text_writer w;
            EXPECT_TRUE(work.create(w, "swp.000"));
            w.write(strokes);
            EXPECT_TRUE(w.close());
            int status;
            if (sweep) {
                status = pixmill::optimise_and_program(
                    s, g, work, {"swp.000", "swp0.000", "swp1.000", "swp2.000", "m.mil.tmp", "m.mil"}, 0);
            } else {
                pixmill::pen_state pen = pixmill::optx(work, "swp.000", "swp0.000", 0);
                pen = pixmill::opty(work, "swp0.000", "swp1.000", pen);
                pen = pixmill::optb(work, "swp1.000", "swp2.000", pen);
                status = pixmill::ggen(s, g, work, {"swp2.000", "m.mil.tmp", "m.mil"}, pen);
            }
            return outcome{status, plat::fake_stdout(), d.files(), read_file("m.mil")};
        };
        outcome files = run(false), sweep = run(true);
        SCOPED_TRACE(strokes);
        EXPECT_EQ(sweep.status, files.status);
        EXPECT_EQ(sweep.out, files.out);
        EXPECT_EQ(sweep.files, files.files);
        EXPECT_EQ(sweep.mil, files.mil);
    }
}

}  // namespace
