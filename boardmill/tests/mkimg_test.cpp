// Pass 3: the float line drawer, the gap closing and "result.bmp".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <random>

#include "boardmill/mkimg.h"
#include "boardmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

using boardmill::rec;
using boardmill::screen;
using fixture::pixels;
using fixture::col;
using fixture::span;
using fixture::operator+;

pixels draw(const std::vector<rec>& recs, screen scr, int32_t cl) {
    int32_t rnum = static_cast<int32_t>(recs.size());
    auto r = boardmill::rasterise(recs, scr, rnum, cl).data;
    return fixture::set_pixels(r, static_cast<size_t>(scr.xmax / 8));
}

// One pen-down move, followed by the closing record that is never drawn.
pixels line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return draw({{x1, y1, 0}, {x2, y2, 1}, {x2, y2, 2}}, {0, 0, 512, 420}, 1);
}

struct line_case {
    const char* name;
    int32_t x1, y1, x2, y2;
    pixels want;
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

class crtpoints_lines : public ::testing::TestWithParam<line_case> {};

TEST_P(crtpoints_lines, set_the_float_stepped_pixels) {
    const auto& c = GetParam();
    EXPECT_EQ(line(c.x1, c.y1, c.x2, c.y2), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    moves, crtpoints_lines,
    ::testing::Values(
        line_case{"along_a_row_without_its_start", 20, 20, 30, 20, span(21, 30, 20)},
        line_case{"along_a_column_without_its_start", 20, 20, 20, 25, col(20, 21, 25)},
        line_case{"slope_two_thirds", 100, 100, 103, 102, {{101, 100}, {102, 101}, {103, 101}}},
        line_case{"down_and_left_ends_below", 400, 400, 397, 399, {{399, 399}, {398, 399}, {397, 398}}},
        line_case{"float_sum_reaches_the_end_row", 20, 20, 23, 21, {{21, 20}, {22, 20}, {23, 21}}},
        line_case{"float_sum_ends_one_row_short", 20, 20, 26, 21, span(21, 26, 20)},
        line_case{"y_major_ends_one_column_short", 20, 20, 21, 26, col(20, 21, 26)},
        line_case{"x_major_going_left", 30, 30, 24, 29, span(24, 29, 29)},
        line_case{"y_major_going_down", 30, 30, 29, 24, col(29, 24, 29)},
        line_case{"diagonal", 20, 20, 23, 23, {{21, 21}, {22, 22}, {23, 23}}},
        line_case{"zero_length_sets_nothing", 40, 40, 40, 40, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(rasterise, long_line_drifts_below_its_end_point) {
    // 30 rows over 100 columns: the rounded slope 0.3 sums to just under
    // 3 after ten steps, so column 30 is still on row 22 and the last
    // pixel is (120, 49), not (120, 50).
    pixels p = line(20, 20, 120, 50);
    EXPECT_EQ(p.size(), 100u);
    EXPECT_TRUE(p.count({30, 22}));
    EXPECT_TRUE(p.count({120, 49}));
    EXPECT_FALSE(p.count({120, 50}));
}

TEST(rasterise, first_pen_down_record_draws_from_the_origin) {
    EXPECT_EQ(draw({{5, 3, 1}, {5, 3, 2}}, {0, 0, 64, 40}, 1),
              (pixels{{1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 3}}));
}

TEST(rasterise, draws_records_up_to_the_last_but_one_and_keeps_the_pen_position) {
    std::vector<rec> recs = {{20, 20, 0}, {25, 20, 1}, {25, 30, 0}, {28, 30, 1}, {40, 30, 1}};
    pixels want = span(21, 25, 20);
    pixels second = span(26, 28, 30);
    want.insert(second.begin(), second.end());
    EXPECT_EQ(draw(recs, {0, 0, 64, 50}, 1), want);
    // A record count past the array does not read beyond it.
    auto r = boardmill::rasterise(recs, {0, 0, 64, 50}, 100, 1).data;
    EXPECT_TRUE(fixture::set_pixels(r, 8).count({40, 30}));
}

TEST(rasterise, long_line_drifts_past_its_end_and_out_of_the_raster) {
    // Over 15980 steps the float sum of the slope runs two rows past the end
    // point: the last step lands on (16000, 12347), above the top row 12346,
    // and is dropped; the rest are drawn where the sums put them.
    screen scr{0, 0, 16032, 12346};
    auto r = boardmill::rasterise({{20, 20, 0}, {16000, 12345, 1}, {0, 0, 2}}, scr, 3, 1).data;
    auto at = [&](int32_t x, int32_t y) { return (r[static_cast<size_t>(y) * 2004 + x / 8] >> (7 - x % 8)) & 1; };
    size_t count = 0;
    for (uint8_t b : r) count += static_cast<size_t>(std::popcount(b));
    EXPECT_EQ(count, 15979u);
    EXPECT_TRUE(at(15999, 12346));
    EXPECT_TRUE(at(8000, 6175));
    EXPECT_TRUE(at(12000, 9261));
    EXPECT_FALSE(at(16000, 12345));
}

TEST(rasterise, pixels_outside_the_raster_are_dropped) {
    // Points that pass 2 never leaves: only the part inside is drawn.
    EXPECT_EQ(draw({{-10, 5, 0}, {10, 5, 1}, {2000000000, 5, 1}, {0, 0, 2}}, {0, 0, 64, 40}, 1), span(0, 63, 5));
    pixels up_and_down = col(5, 0, 2) + col(5, 4, 40);
    EXPECT_EQ(draw({{5, 3, 0}, {5, 2147483647, 1}, {5, 3, 0}, {5, -2147483647, 1}, {0, 0, 2}}, {0, 0, 64, 40}, 1),
              up_and_down);
}

TEST(rasterise, sets_the_geometry_and_a_clear_last_row) {
    auto raster = boardmill::rasterise({{20, 20, 0}, {70, 29, 1}, {0, 0, 2}}, {0, 0, 96, 30}, 3, 6);
    EXPECT_EQ(raster.g.xmax, 96);
    EXPECT_EQ(raster.g.ymax, 30);
    EXPECT_EQ(raster.g.xm, 12);
    const auto& r = raster.data;
    ASSERT_EQ(r.size(), 31u * 12u);
    for (size_t i = 30 * 12; i < r.size(); ++i) EXPECT_EQ(r[i], 0);
}

// Two parallel lines `d` apart (rows or columns 20 and 20 + d, 40 pixels
// long): the gap between them closes when d is below the pen width.
struct gap_case {
    int32_t d, cl;
    bool closed;
};

void PrintTo(const gap_case& c, std::ostream* os) { *os << "gap " << c.d << " pen " << c.cl; }

class gap_closing : public ::testing::TestWithParam<gap_case> {};

TEST_P(gap_closing, closes_gaps_below_the_pen_width_along_columns_and_rows) {
    const auto& c = GetParam();
    pixels rows_want, cols_want;
    for (int32_t y = 20; y <= 20 + c.d; ++y) {
        if (!c.closed && y != 20 && y != 20 + c.d) continue;
        auto r = span(21, 60, y);
        rows_want.insert(r.begin(), r.end());
        auto k = col(y, 21, 60);
        cols_want.insert(k.begin(), k.end());
    }
    screen scr{0, 0, 96, 80};
    EXPECT_EQ(draw({{20, 20, 0}, {60, 20, 1}, {20, 20 + c.d, 0}, {60, 20 + c.d, 1}, {0, 0, 2}}, scr, c.cl),
              rows_want);
    EXPECT_EQ(draw({{20, 20, 0}, {20, 60, 1}, {20 + c.d, 20, 0}, {20 + c.d, 60, 1}, {0, 0, 2}}, scr, c.cl),
              cols_want);
}

INSTANTIATE_TEST_SUITE_P(pen_widths, gap_closing,
                         ::testing::Values(gap_case{4, 6, true}, gap_case{4, 4, false}, gap_case{4, 5, true},
                                           gap_case{5, 6, true}, gap_case{6, 6, false}, gap_case{2, 2, false},
                                           gap_case{2, 3, true}, gap_case{2, 1, false}, gap_case{30, 100, true}),
                         [](const auto& info) {
                             return "gap" + std::to_string(info.param.d) + "_pen" + std::to_string(info.param.cl);
                         });

// Single pixels: a pen-up move to the left neighbour, a pen-down move onto it.
std::vector<rec> dots(const pixels& p) {
    std::vector<rec> recs;
    for (auto [x, y] : p) {
        recs.push_back({x - 1, y, 0});
        recs.push_back({x, y, 1});
    }
    recs.push_back({0, 0, 2});
    return recs;
}

TEST(gap_closing, row_pass_sees_the_column_fills) {
    pixels want = col(20, 20, 23);
    auto r = span(21, 24, 21);
    want.insert(r.begin(), r.end());
    EXPECT_EQ(draw(dots({{20, 20}, {20, 23}, {24, 21}}), {0, 0, 64, 40}, 6), want);
}

TEST(gap_closing, column_pass_does_not_see_the_row_fills) {
    pixels want = span(20, 24, 20);
    want.insert({22, 23});
    EXPECT_EQ(draw(dots({{20, 20}, {24, 20}, {22, 23}}), {0, 0, 64, 40}, 6), want);
}

TEST(gap_closing, measures_from_the_top_of_a_solid_block) {
    // A block of rows 20..25 and a pixel three rows above it: the column
    // gap is measured from the block's top row, not from its first row.
    std::vector<rec> recs;
    for (int32_t y = 20; y <= 25; ++y) {
        recs.push_back({99, y, 0});
        recs.push_back({200, y, 1});
    }
    recs.push_back({149, 28, 0});
    recs.push_back({150, 28, 1});
    recs.push_back({0, 0, 2});
    pixels got = draw(recs, {0, 0, 256, 40}, 4);
    EXPECT_TRUE(got.count({150, 26}));
    EXPECT_TRUE(got.count({150, 27}));
    EXPECT_FALSE(got.count({151, 26}));
    EXPECT_EQ(got.size(), 6u * 101u + 3u);
}

TEST(gap_closing, works_across_words_and_far_columns) {
    // Row gaps across a 64-pixel word boundary and at the far end of a
    // wide row; a column gap beyond the first 65536 columns.
    const int32_t far = 65600;
    pixels in = {{62, 30}, {67, 30}, {far, 20}, {far, 25}, {far + 60, 35}, {far + 63, 35}};
    pixels want = in;
    for (int32_t x = 63; x <= 66; ++x) want.insert({x, 30});
    for (int32_t y = 21; y <= 24; ++y) want.insert({far, y});
    want.insert({far + 61, 35});
    want.insert({far + 62, 35});
    EXPECT_EQ(draw(dots(in), {0, 0, far + 96, 40}, 6), want);
}

// The two gap-closing steps pixel by pixel, as written: each column from row
// 0 up, then each row from column 0 on, filling between consecutive set
// pixels less than cl apart.
pixels close_by_the_rule(pixels p, int32_t width, int32_t ymax, int32_t cl) {
    for (int32_t x = 0; x < width; ++x) {
        int32_t last = -1;
        for (int32_t y = 0; y < ymax; ++y) {
            if (!p.count({x, y})) continue;
            if (last >= 0 && y - last < cl)
                for (int32_t f = last + 1; f < y; ++f) p.insert({x, f});
            last = y;
        }
    }
    for (int32_t y = 0; y < ymax; ++y) {
        int32_t last = -1;
        for (int32_t x = 0; x < width; ++x) {
            if (!p.count({x, y})) continue;
            if (last >= 0 && x - last < cl)
                for (int32_t f = last + 1; f < x; ++f) p.insert({f, y});
            last = x;
        }
    }
    return p;
}

TEST(gap_closing, random_dots_close_as_the_pixel_by_pixel_rule) {
    std::mt19937 rng(11);
    for (int32_t cl : {3, 4, 6, 9, 30}) {
        for (int32_t width : {96, 160}) {
            const int32_t ymax = 70;
            pixels in;
            for (int i = 0; i < 400; ++i)
                in.insert({static_cast<int32_t>(1 + rng() % (width - 1)), static_cast<int32_t>(rng() % ymax)});
            EXPECT_EQ(draw(dots(in), {0, 0, width, ymax}, cl), close_by_the_rule(in, width, ymax, cl))
                << "pen " << cl << " width " << width;
        }
    }
}

TEST(mkimg, writes_result_bmp_with_its_header_after_the_pass_line) {
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    std::vector<rec> recs = {{20, 20, 0}, {120, 50, 1}, {140, 70, 1}, {0, 0, 2}};
    boardmill::layer_images im;
    int st = fixture::run_pass([&] { im = boardmill::mkimg(recs, {0, 0, 160, 90}, 4, 6); });
    EXPECT_EQ(st, -1);
    EXPECT_EQ(plat::fake_stdout(), "\r\npass 3 ..");
    std::string f = testkit::read_file(d / "result.bmp");
    ASSERT_EQ(f.size(), 1882u);
    const std::string want_header(
        "BM\x5a\x07\0\0\0\0\0\0\x3e\0\0\0\x28\0\0\0\xa0\0\0\0\x5b\0\0\0\x01\0\x01\0"
        "\0\0\0\0\x1c\x07\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\xff\xff\0\0\0\0\0",
        62);
    EXPECT_EQ(f.substr(0, 62), want_header);
    // The raster goes on to pass 4; the file holds its edges along the rows:
    // the clear pixels beside a set one in their row, rows 0..89.
    auto raster = boardmill::rasterise(recs, {0, 0, 160, 90}, 4, 6).data;
    EXPECT_EQ(im.data, raster);
    pixels drawn = fixture::set_pixels(raster, 20), edges;
    for (int32_t y = 0; y < 90; ++y)
        for (int32_t x = 0; x < 160; ++x)
            if (!drawn.count({x, y}) && (drawn.count({x - 1, y}) || drawn.count({x + 1, y}))) edges.insert({x, y});
    ASSERT_FALSE(edges.empty());
    EXPECT_EQ(fixture::image_pixels(f), edges);
}

struct size_case {
    const char* name;
    screen scr;
};

void PrintTo(const size_case& c, std::ostream* os) { *os << c.name; }

class raster_limit : public ::testing::TestWithParam<size_case> {};

TEST_P(raster_limit, ends_with_no_memory_before_anything_is_written) {
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    std::vector<rec> recs = {{20, 20, 0}, {30, 30, 1}, {0, 0, 2}};
    int st = fixture::run_pass([&] { boardmill::mkimg(recs, GetParam().scr, 3, 6); });
    EXPECT_EQ(st, 2);
    EXPECT_EQ(plat::fake_stdout(), "\r\nNincs eleg memoria!\r\n");
    EXPECT_TRUE(d.files().empty());
}

INSTANTIATE_TEST_SUITE_P(
    sizes, raster_limit,
    ::testing::Values(size_case{"one_row_over_a_gibibyte", {0, 0, 8 << 20, 1024}},
                      size_case{"widest_row_times_height", {0, 0, INT_MAX - 31, 40}},
                      size_case{"tallest_image", {0, 0, 96, INT_MAX}},
                      size_case{"negative_width", {0, 0, -32, 40}},
                      size_case{"negative_height", {0, 0, 96, -5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(mkimg, unwritable_result_bmp_ends_with_status_3) {
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    std::vector<rec> recs = {{20, 20, 0}, {30, 30, 1}, {0, 0, 2}};
    // A directory in the way: the create fails.
    ASSERT_EQ(mkdir((d / "result.bmp").c_str(), 0755), 0);
    int st = fixture::run_pass([&] { boardmill::mkimg(recs, {0, 0, 96, 60}, 3, 6); });
    EXPECT_EQ(st, 3);
    EXPECT_EQ(plat::fake_stdout(), "\r\npass 3 ..\r\nA cel file nem megnyithato!\r\n");
    ASSERT_EQ(rmdir((d / "result.bmp").c_str()), 0);
    // A full disk: the writes fail. A device is written into, never removed
    // or replaced, so the link to it stays.
    ASSERT_EQ(symlink("/dev/full", (d / "result.bmp").c_str()), 0);
    st = fixture::run_pass([&] { boardmill::mkimg(recs, {0, 0, 96, 60}, 3, 6); });
    EXPECT_EQ(st, 3);
    EXPECT_EQ(plat::fake_stdout(), "\r\npass 3 ..\r\nA cel file nem megnyithato!\r\n");
    EXPECT_EQ(d.files(), std::vector<std::string>{"result.bmp"});
    struct stat full;
    ASSERT_EQ(stat("/dev/full", &full), 0);
    EXPECT_TRUE(S_ISCHR(full.st_mode));
    // A regular file that cannot be written: no short image is left.
    ASSERT_EQ(unlink((d / "result.bmp").c_str()), 0);
    testkit::write_file(d / "result.bmp", "earlier image");
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    st = fixture::run_pass([&] { boardmill::mkimg(recs, {0, 0, 96, 60}, 3, 6); });
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(st, 3);
    EXPECT_TRUE(d.files().empty());
}

}  // namespace
