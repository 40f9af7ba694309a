// The board tracer: chains, runs, the straight-line recogniser with its
// state carried from chain to chain, the nearby search and "trace.swp".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "boardmill/trace.h"
#include "boardmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

using fixture::pixel;
using fixture::pixels;
using fixture::span;
using fixture::col;
using fixture::operator+;
using fixture::record;

std::string opening(int32_t x, int32_t y, int32_t cut = 10) {
    return "G00 Z200\r\nG00 X" + std::to_string(x) + " Y" + std::to_string(y) + "\r\nG00 Z0\r\nG01 Z-" +
           std::to_string(cut) + "\r\n";
}

std::string feed(int32_t x, int32_t y) {
    return "G01 X" + std::to_string(x) + " Y" + std::to_string(y) + "\r\n";
}

std::string feeds(const std::vector<pixel>& p) {
    std::string s;
    for (auto [x, y] : p) s += feed(x, y);
    return s;
}

// Traces an image of the given pixels into the raw program of `names`; the
// recogniser keeps whatever state earlier calls left in ps.
std::string trace_image(boardmill::pattern_state& ps, const testkit::scratch_dir& d, uint32_t width, uint32_t height,
                        const pixels& set, const boardmill::files::program& names = boardmill::files::top,
                        int32_t cut = 10) {
    boardmill::layer_images im = fixture::outline_of(fixture::image(width, height, set));
    int st = fixture::run_pass([&] { boardmill::trace(ps, cut, im, names); });
    EXPECT_EQ(st, -1);
    EXPECT_EQ(plat::fake_stdout(), "");
    return testkit::read_file(d / names.raw);
}

// Single steps alternating between directions 0 and 1 from (x, y).
pixels slope_half(int32_t x, int32_t y, int32_t n) {
    pixels p;
    for (int32_t i = 0; i < n; ++i) p.insert({x + i, y + i / 2});
    return p;
}

// Runs of two steps in direction 0 with single steps in direction 1
// between them, from (20, 20) to (37, 25).
pixels slope_third() {
    pixels p;
    for (int32_t i = 0; i <= 17; ++i) p.insert({20 + i, 20 + i / 3});
    return p;
}

pixels rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return span(x1, x2, y1) + span(x1, x2, y2) + col(x1, y1, y2) + col(x2, y1, y2);
}

const pixels l_shape = span(20, 39, 20) + col(39, 21, 25);

struct chain_case {
    const char* name;
    uint32_t width, height;
    pixels set;
    std::string body;  // the program after "G29"
};

void PrintTo(const chain_case& c, std::ostream* os) { *os << c.name; }

class first_chains : public ::testing::TestWithParam<chain_case> {};

TEST_P(first_chains, give_the_program) {
    const auto& c = GetParam();
    boardmill::pattern_state ps;
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    EXPECT_EQ(trace_image(ps, d, c.width, c.height, c.set), "G29\r\n" + c.body);
}

std::string row_chain_at(int32_t y) {
    std::string s;
    for (int32_t i = 0; i <= 10; ++i) s += opening(95, y + i);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    images, first_chains,
    ::testing::Values(
        chain_case{"empty_image", 96, 80, {}, ""},
        chain_case{"isolated_pixel", 96, 80, {{50, 40}}, opening(50, 40) + feed(50, 40)},
        chain_case{"row_of_pixels", 96, 80, span(30, 40, 40), opening(30, 40) + feed(40, 40)},
        chain_case{"l_shape", 96, 80, l_shape, opening(20, 20) + feeds({{39, 20}, {39, 25}})},
        chain_case{"slope_one_third", 96, 80, slope_third(), opening(20, 20) + feed(37, 25)},
        chain_case{"slope_one_half", 96, 80, slope_half(20, 20, 8),
                   opening(20, 20) + feeds({{21, 20}, {22, 21}, {23, 21}, {24, 22}, {25, 22}, {26, 23}, {27, 23}})},
        // A run whose length equals llen fits only after a single step in
        // the long direction: the two-step run in direction 1 at (25, 21)
        // closes the pattern.
        chain_case{"run_of_the_long_length_in_the_step_direction", 96, 80,
                   {{20, 20}, {21, 20}, {22, 20}, {23, 21}, {24, 21}, {25, 21}, {26, 22}, {27, 23}},
                   opening(20, 20) + feeds({{25, 21}, {27, 23}})},
        chain_case{"rectangle_ends_one_pixel_short", 96, 80, rectangle(20, 20, 30, 28),
                   opening(20, 20) + feeds({{30, 20}, {30, 28}, {20, 28}, {20, 21}})},
        // Along the last column every probe to the right leaves the image:
        // each pixel is a chain of its own without a feed move, each found
        // by the nearby search from the one before.
        chain_case{"chain_along_the_last_column", 96, 80, col(95, 30, 40), row_chain_at(30)},
        chain_case{"row_running_into_the_last_column", 96, 80, span(80, 95, 30), opening(80, 30)},
        chain_case{"same_row_inside_a_wider_image", 128, 80, span(80, 95, 30), opening(80, 30) + feed(95, 30)},
        chain_case{"row_along_the_top_row_ends_at_the_probe_above", 96, 80, span(30, 40, 79), opening(30, 79)},
        // Probes below row 0 and left of column 0 find nothing and do not
        // end the chain.
        chain_case{"chain_in_the_image_corner", 96, 80, {{0, 0}, {1, 0}, {0, 1}}, opening(0, 0) + feed(0, 1)},
        chain_case{"chain_on_the_bottom_row", 96, 80, {{30, 0}, {31, 0}}, opening(30, 0) + feed(31, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// The order in which chains are traced: the nearby search from a chain's
// first pixel before the scan; the spiral's order among candidates; the
// spiral's extent.
struct order_case {
    const char* name;
    pixels set;
    std::vector<pixel> order;  // isolated pixels, in the order traced
};

void PrintTo(const order_case& c, std::ostream* os) { *os << c.name; }

class chain_order : public ::testing::TestWithParam<order_case> {};

TEST_P(chain_order, follows_the_nearby_search) {
    const auto& c = GetParam();
    boardmill::pattern_state ps;
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    std::string want = "G29\r\n";
    for (auto [x, y] : c.order) want += opening(x, y) + feed(x, y);
    EXPECT_EQ(trace_image(ps, d, 96, 80, c.set), want);
}

INSTANTIATE_TEST_SUITE_P(
    searches, chain_order,
    ::testing::Values(
        order_case{"found_chain_before_the_next_row", {{50, 40}, {53, 42}, {80, 41}}, {{50, 40}, {53, 42}, {80, 41}}},
        order_case{"spiral_order_not_scan_order", {{50, 40}, {52, 42}, {48, 42}}, {{50, 40}, {52, 42}, {48, 42}}},
        order_case{"last_probe_of_the_spiral", {{50, 40}, {55, 45}, {80, 44}}, {{50, 40}, {55, 45}, {80, 44}}},
        order_case{"row_five_left_of_column_five_is_not_searched", {{50, 40}, {54, 45}, {80, 44}},
                   {{50, 40}, {80, 44}, {54, 45}}},
        order_case{"six_columns_right_is_not_searched", {{50, 40}, {56, 41}, {10, 41}}, {{50, 40}, {10, 41}, {56, 41}}},
        order_case{"four_columns_left_is_searched", {{50, 40}, {46, 41}, {10, 41}}, {{50, 40}, {46, 41}, {10, 41}}},
        order_case{"five_columns_left_is_not_searched", {{50, 40}, {45, 41}, {10, 41}}, {{50, 40}, {10, 41}, {45, 41}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(tracer, search_starts_from_the_chains_first_pixel_not_its_end) {
    // A row from (20, 40) to (40, 40): a pixel near its end is not found by
    // the search, which starts at (20, 40); the scan meets it later.
    boardmill::pattern_state ps;
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    std::string got = trace_image(ps, d, 96, 80, span(20, 40, 40) + pixels{{43, 42}, {70, 41}});
    EXPECT_EQ(got, "G29\r\n" + opening(20, 40) + feed(40, 40) + opening(70, 41) + feed(70, 41) + opening(43, 42) +
                       feed(43, 42));
}

// trace.swp: 24-byte little-endian records of the last chain traced.
TEST(trace_swp, holds_the_corner_records_of_the_last_chain) {
    boardmill::pattern_state ps;
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    trace_image(ps, d, 96, 80, rectangle(20, 20, 30, 28));
    EXPECT_EQ(testkit::read_file(d / "trace.swp"), record(8, 1, 2, 0, 30, 20) + record(10, 1, 4, 0, 30, 28) +
                                                        record(7, 1, 6, 0, 20, 28) + record(7, 1, 6, 0, 20, 21));
    // A second chain empties it; its one record carries the pattern fields
    // the rectangle left.
    trace_image(ps, d, 96, 80, rectangle(20, 20, 30, 28) + pixels{{70, 60}});
    EXPECT_EQ(testkit::read_file(d / "trace.swp"), record(7, 1, 6, 0, 70, 60));
}

TEST(trace_swp, not_made_for_an_empty_image_and_empty_after_a_chain_without_records) {
    boardmill::pattern_state ps;
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    trace_image(ps, d, 96, 80, {});
    EXPECT_FALSE(testkit::exists(d / "trace.swp"));
    trace_image(ps, d, 96, 80, span(80, 95, 30));
    EXPECT_TRUE(testkit::exists(d / "trace.swp"));
    EXPECT_EQ(testkit::read_file(d / "trace.swp"), "");
    // An empty image in a later layer leaves the file as it was.
    trace_image(ps, d, 96, 80, {{50, 40}});
    trace_image(ps, d, 96, 80, {});
    EXPECT_EQ(testkit::read_file(d / "trace.swp"), record(0, 0, 0, 0, 50, 40));
}

TEST(trace_swp, long_chain_keeps_every_record_in_order) {
    // A staircase of 3000 pixels gives a corner at every pixel after the
    // first: far more records than fit in memory at once.
    boardmill::pattern_state ps;
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    const int32_t n = 3000;
    std::string got = trace_image(ps, d, 3072, 1600, slope_half(20, 20, n));
    std::string want = "G29\r\n" + opening(20, 20);
    for (int32_t i = 1; i < n; ++i) want += feed(20 + i, 20 + i / 2);
    EXPECT_EQ(got, want);
    std::string swp = testkit::read_file(d / "trace.swp");
    ASSERT_EQ(swp.size(), 24u * (n - 1));
    EXPECT_EQ(swp.substr(0, 24), record(0, 1, 0, 1, 21, 20));
    EXPECT_EQ(swp.substr(swp.size() - 24, 24).substr(16), record(0, 0, 0, 0, 20 + n - 1, 20 + (n - 1) / 2).substr(16));
    // A short chain after it holds only its own record.
    trace_image(ps, d, 96, 80, {{50, 40}});
    EXPECT_EQ(testkit::read_file(d / "trace.swp").size(), 24u);
}

TEST(tracer, pattern_fields_carry_over_to_the_next_layer) {
    // After the L shape llen is 5: the alternating single steps of the
    // slope 1/2 line no longer fit and every run closes the pattern.
    boardmill::pattern_state ps;
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    trace_image(ps, d, 96, 80, l_shape, boardmill::files::top);
    std::string got = trace_image(ps, d, 96, 80, slope_half(20, 20, 8), boardmill::files::bottom, 25);
    EXPECT_EQ(got, "G29\r\n" + opening(20, 20, 25) +
                       feeds({{20, 20}, {21, 20}, {21, 20}, {22, 21}, {22, 21}, {23, 21}, {23, 21}, {24, 22},
                              {24, 22}, {25, 22}, {25, 22}, {26, 23}, {27, 23}}));
}

TEST(tracer, header_claiming_more_rows_than_the_file_holds) {
    boardmill::pattern_state ps;
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    std::string f = fixture::header(96, 1000) + fixture::raster(96, 10, {{50, 5}, {51, 5}});
    boardmill::layer_images im = fixture::outline_of(f);
    EXPECT_EQ(fixture::run_pass([&] { boardmill::trace(ps, 10, im, boardmill::files::top); }), -1);
    EXPECT_EQ(testkit::read_file(d / "top.mil.tmp"), "G29\r\n" + opening(50, 5) + feed(51, 5));
}

// Images that no pass of this program makes: the tracer reads nothing
// outside what the pixel data holds and still writes its program.
struct odd_image {
    const char* name;
    std::string file;
    std::string body;  // the program after "G29"
};

void PrintTo(const odd_image& c, std::ostream* os) { *os << c.name; }

class odd_images : public ::testing::TestWithParam<odd_image> {};

TEST_P(odd_images, are_traced_within_the_buffer) {
    const auto& c = GetParam();
    boardmill::pattern_state ps;
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    boardmill::layer_images im = fixture::outline_of(c.file);
    EXPECT_EQ(fixture::run_pass([&] { boardmill::trace(ps, 10, im, boardmill::files::top); }), -1);
    EXPECT_EQ(testkit::read_file(d / "top.mil.tmp"), "G29\r\n" + c.body);
}

std::string with_size(uint32_t width, int32_t height, const std::string& data) {
    std::string h = fixture::header(32, 1);
    fixture::put32(h, 18, width);
    fixture::put32(h, 22, static_cast<uint32_t>(height));
    return h + data;
}

INSTANTIATE_TEST_SUITE_P(
    headers, odd_images,
    ::testing::Values(
        odd_image{"empty_file", "", ""}, odd_image{"part_of_a_header", "BM\x10\0\0", ""},
        odd_image{"negative_width", with_size(0xFFFFFFE0u, 4, std::string(16, '\xff')), ""},
        odd_image{"negative_height", with_size(32, -4, std::string(16, '\xff')), ""},
        odd_image{"widest_row_without_data", with_size(0x7FFFFFFFu, 1, std::string(3, '\x80')), ""},
        // 4 bytes a row, pixels (0, 0) and (31, 0): the probe above each ends
        // its chain; column 32 is not in the buffer and counts as clear.
        odd_image{"width_not_a_multiple_of_8", with_size(33, 1, std::string("\x80\0\0\x01", 4)),
                  opening(0, 0) + opening(31, 0)},
        odd_image{"tallest_image_with_one_row", with_size(32, 0x7FFFFFFF, std::string("\xc0\0\0\0", 4)),
                  opening(0, 0) + feed(1, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

struct trace_failure {
    const char* name;
    bool dir_in_the_way;  // a directory at the program's name
    bool size_limit;      // the writes fail part-way
    const char* message;
};

void PrintTo(const trace_failure& c, std::ostream* os) { *os << c.name; }

class tracer_failures : public ::testing::TestWithParam<trace_failure> {};

TEST_P(tracer_failures, end_with_status_3_and_keep_the_earlier_program) {
    const auto& c = GetParam();
    boardmill::pattern_state ps;
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    pixels dense;
    for (int32_t y = 0; y < 80; y += 2) dense = dense + span(0, 95, y);
    boardmill::layer_images im = fixture::outline_of(fixture::image(96, 80, dense));
    if (c.dir_in_the_way) {
        ASSERT_EQ(mkdir((d / "top.mil").c_str(), 0755), 0);
    } else {
        testkit::write_file(d / "top.mil", "earlier\r\n");
    }
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    if (c.size_limit) {
        struct rlimit small = old_limit;
        small.rlim_cur = 100;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    int status = fixture::run_pass([&] { boardmill::trace(ps, 10, im, boardmill::files::top); });
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(plat::fake_stdout(), c.message);
    struct stat st;
    EXPECT_NE(lstat((d / "top.mil.tmp").c_str(), &st), 0);
    if (!c.dir_in_the_way) {
        EXPECT_EQ(testkit::read_file(d / "top.mil"), "earlier\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    files, tracer_failures,
    ::testing::Values(trace_failure{"program_cannot_be_made", true, false, "\r\nA cel file nem megnyithato!\r\n"},
                      trace_failure{"program_cannot_be_written", false, true, "\r\nA cel file nem megnyithato!\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
