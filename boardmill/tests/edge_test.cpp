// Passes 3 to 5 after the rasteriser: the edge rule along rows and columns
// and the OR of the two edge images, each image written once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "boardmill/mkimg.h"
#include "boardmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

using fixture::pixels;
using fixture::span;
using fixture::operator+;

// A pass-3 raster of width x (ymax + 1) with the given black pixels.
boardmill::raster board_image(int32_t width, int32_t ymax, const pixels& black) {
    std::string d = fixture::raster(static_cast<uint32_t>(width), static_cast<uint32_t>(ymax + 1), black);
    return {{width, ymax, width / 8}, std::vector<uint8_t>(d.begin(), d.end())};
}

// The raster's three images; the exit status, or -1.
int passes_3_to_5(boardmill::raster r) {
    return fixture::run_pass([&] {
        boardmill::layer_images im = boardmill::images_of(std::move(r));
        boardmill::rows_image(im);
        boardmill::makeedge(im);
        boardmill::concat(im);
    });
}

struct edge_case {
    const char* name;
    pixels black;
    pixels rows;  // "result.bmp" after the horizontal pass
    pixels cols;  // "result2.bmp" after the vertical pass
};

void PrintTo(const edge_case& c, std::ostream* os) { *os << c.name; }

class edge_images : public ::testing::TestWithParam<edge_case> {};

TEST_P(edge_images, keep_the_white_pixels_beside_the_black_runs) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    const std::string before = fixture::image(96, 80, c.black);
    EXPECT_EQ(passes_3_to_5(board_image(96, 79, c.black)), -1);
    EXPECT_EQ(plat::fake_stdout(), "\r\npass 3 ..\r\npass 4 ..\r\npass 5 ..");
    std::string r1 = testkit::read_file(d / "result.bmp"), r2 = testkit::read_file(d / "result2.bmp"),
                r3 = testkit::read_file(d / "result3.bmp");
    ASSERT_EQ(r1.size(), before.size());
    ASSERT_EQ(r2.size(), before.size());
    ASSERT_EQ(r3.size(), before.size());
    EXPECT_EQ(fixture::image_pixels(r1), c.rows);
    EXPECT_EQ(fixture::image_pixels(r2), c.cols);
    pixels both = c.rows;
    both.insert(c.cols.begin(), c.cols.end());
    EXPECT_EQ(fixture::image_pixels(r3), both);
    for (const std::string* f : {&r1, &r2, &r3}) EXPECT_EQ(f->substr(0, 62), before.substr(0, 62));
}

INSTANTIATE_TEST_SUITE_P(
    lines, edge_images,
    ::testing::Values(
        edge_case{"run_30_to_40", span(30, 40, 50), {{29, 50}, {41, 50}}, span(30, 40, 49) + span(30, 40, 51)},
        edge_case{"single_pixel", {{50, 60}}, {{49, 60}, {51, 60}}, {{50, 59}, {50, 61}}},
        edge_case{"two_runs_one_pixel_apart", span(30, 34, 20) + span(36, 40, 20), {{29, 20}, {35, 20}, {41, 20}},
                  span(30, 34, 19) + span(36, 40, 19) + span(30, 34, 21) + span(36, 40, 21)},
        edge_case{"all_white", {}, {}, {}},
        edge_case{"solid_block_keeps_only_its_border",
                  span(20, 24, 30) + span(20, 24, 31) + span(20, 24, 32),
                  {{19, 30}, {25, 30}, {19, 31}, {25, 31}, {19, 32}, {25, 32}}, span(20, 24, 29) + span(20, 24, 33)},
        // Nothing is written outside the row or column that is scanned.
        edge_case{"black_first_pixel_of_a_row", {{0, 5}}, {{1, 5}}, {{0, 4}, {0, 6}}},
        edge_case{"black_first_pixel_of_a_column", {{7, 0}}, {{6, 0}, {8, 0}}, {{7, 1}}},
        edge_case{"black_last_pixel_of_a_row", {{95, 10}}, {{94, 10}}, {{95, 9}, {95, 11}}},
        edge_case{"black_top_scanned_row", {{20, 78}}, {{19, 78}, {21, 78}}, {{20, 77}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Random images against the rule as a whole: a pixel of "result3.bmp" is
// black exactly when it was white and one of its four neighbours inside
// the scanned area was black. Widths with a part-word row tail.
TEST(edge_images, outline_is_the_white_pixels_with_a_black_neighbour) {
    std::mt19937 rng(5);
    for (int32_t width : {96, 160, 32}) {
        const int32_t ymax = 40;
        pixels black;
        for (int32_t y = 0; y < ymax; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (rng() % 3 == 0) black.insert({x, y});
        testkit::scratch_dir d;
        testkit::in_dir in(d.path());
        ASSERT_EQ(passes_3_to_5(board_image(width, ymax, black)), -1);
        pixels want;
        for (int32_t y = 0; y < ymax; ++y)
            for (int32_t x = 0; x < width; ++x) {
                if (black.count({x, y})) continue;
                bool n = (x > 0 && black.count({x - 1, y})) || (x + 1 < width && black.count({x + 1, y})) ||
                         (y > 0 && black.count({x, y - 1})) || (y + 1 < ymax && black.count({x, y + 1}));
                if (n) want.insert({x, y});
            }
        EXPECT_EQ(fixture::image_pixels(testkit::read_file(d / "result3.bmp")), want) << width;
    }
}

TEST(edge_images, images_larger_than_one_block) {
    // 1024 x 301: 38528 bytes of pixel data, more than one 32768-byte block.
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    ASSERT_EQ(passes_3_to_5(board_image(1024, 300, {{1000, 298}, {10, 2}})), -1);
    std::string r3 = testkit::read_file(d / "result3.bmp");
    EXPECT_EQ(r3.size(), 62u + 1024u / 8u * 301u);
    EXPECT_EQ(fixture::image_pixels(r3),
              (pixels{{999, 298}, {1001, 298}, {1000, 297}, {1000, 299}, {9, 2}, {11, 2}, {10, 1}, {10, 3}}));
}

// A directory standing where an image must be made: status 3, and the
// images as the pass-by-pass order leaves them (when the columns image
// cannot be made, the rows image still holds the raster).
struct failure_case {
    const char* name;
    const char* in_the_way;
    std::vector<const char*> left;  // the images there afterwards
    bool rows_image_holds_the_raster;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class edge_failures : public ::testing::TestWithParam<failure_case> {};

TEST_P(edge_failures, end_with_status_3) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    ASSERT_EQ(mkdir((d / c.in_the_way).c_str(), 0755), 0);
    const pixels black = span(30, 40, 50);
    EXPECT_EQ(passes_3_to_5(board_image(96, 79, black)), 3);
    const std::string& out = plat::fake_stdout();
    EXPECT_EQ(out.substr(out.size() - 31), "\r\nA cel file nem megnyithato!\r\n");
    std::vector<std::string> want(c.left.begin(), c.left.end());
    want.push_back(c.in_the_way);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(d.files(), want);
    if (c.rows_image_holds_the_raster) {
        EXPECT_EQ(testkit::read_file(d / "result.bmp"), fixture::image(96, 80, black));
    }
}

INSTANTIATE_TEST_SUITE_P(
    files, edge_failures,
    ::testing::Values(failure_case{"result_cannot_be_made", "result.bmp", {}, false},
                      failure_case{"result2_cannot_be_made", "result2.bmp", {"result.bmp"}, true},
                      failure_case{"result3_cannot_be_made", "result3.bmp", {"result.bmp", "result2.bmp"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
