// Passes 1 and 2: the plot line syntax, the point array with its closing
// record, the bounds with their margin, and the endings of a bad plot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <tuple>
#include <string>
#include <vector>

#include "boardmill/center.h"
#include "boardmill/plot.h"
#include "boardmill/srcbord.h"
#include "platform/console.h"
#include "testkit/testkit.h"

namespace {

using boardmill::screen;

// A plot point as (x, y, pen state), comparable and printable.
using rec = std::tuple<int32_t, int32_t, int32_t>;

rec as_rec(const boardmill::rec& r) { return {r.x, r.y, r.mod}; }

std::vector<rec> as_recs(const std::vector<boardmill::rec>& v) {
    std::vector<rec> out;
    for (const auto& r : v) out.push_back(as_rec(r));
    return out;
}

std::vector<boardmill::rec> to_recs(const std::vector<rec>& v) {
    std::vector<boardmill::rec> out;
    for (const auto& [x, y, m] : v) out.push_back({x, y, m});
    return out;
}

struct loaded {
    int status = 0;  // 0, or the status the program ended with
    int32_t rnum = 0;
    std::vector<rec> recs;  // every record stored, the closing one too
    std::string out;
};

// Pass 1 on a file holding `bytes`, with `keys` typed ahead.
loaded load(const std::string& bytes, const std::string& keys = "") {
    testkit::scratch_dir dir;
    std::string name = dir / "layer.plt";
    testkit::write_file(name, bytes);
    plat::fake_console(keys, true);
    loaded l;
    std::vector<boardmill::rec> ptr;
    try {
        plat::raw_reader po;
        po.open(name.c_str());
        int32_t flen = 0, memlen = 0;
        boardmill::makespc(po, ptr, flen, memlen);
        l.rnum = boardmill::upload(ptr, po);
    } catch (const plat::exit_request& e) {
        l.status = e.status;
    }
    l.recs = as_recs(ptr);
    l.out = plat::fake_stdout();
    return l;
}

struct read_case {
    const char* name;
    std::string file;
    int32_t rnum;
    std::vector<rec> recs;  // the moves and the closing record
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

class plot_lines : public ::testing::TestWithParam<read_case> {};

TEST_P(plot_lines, load_into_moves_and_a_closing_record) {
    const auto& c = GetParam();
    loaded l = load(c.file);
    ASSERT_EQ(l.status, 0);
    EXPECT_EQ(l.out, "\r\npass 1 ..");
    EXPECT_EQ(l.rnum, c.rnum);
    EXPECT_EQ(l.recs, c.recs);
}

const std::string pad = "IN;\r\n";  // keeps tiny plots over the 10-byte minimum

INSTANTIATE_TEST_SUITE_P(
    syntax, plot_lines,
    ::testing::Values(
        // A CR LF pair is a line and an empty one: the closing record has
        // pen state 2.
        read_case{"three_moves_with_cr_lf", "PU;PA100,200;\r\nPD;PA300,200;\r\nPD;PA300,400;\r\n", 3,
                  {{100, 200, 0}, {300, 200, 1}, {300, 400, 1}, {300, 400, 2}}},
        read_case{"closing_record_repeats_the_last_move_without_a_line_end_after_it",
                  "PU;PA100,200;\rPD;PA300,400;\r", 2, {{100, 200, 0}, {300, 400, 1}, {300, 400, 1}}},
        read_case{"lf_line_ends", "PU;PA1,2;\nPD;PA3,4;\n", 2, {{1, 2, 0}, {3, 4, 1}, {3, 4, 1}}},
        read_case{"lower_case_commands", pad + "pu;pa100,200;\r\npD;PA5,6;\r\n", 2,
                  {{100, 200, 0}, {5, 6, 1}, {5, 6, 2}}},
        read_case{"other_lines_are_skipped", "IN;\r\nPA100,200;\r\nSP1;\r\nPD;PA7,8;\r\nPA9,9;\r\n", 1,
                  {{7, 8, 1}, {7, 8, 2}}},
        read_case{"no_final_terminator_keeps_the_last_digit", pad + "PD;PA300,400\r\n", 1,
                  {{300, 400, 1}, {300, 400, 2}}},
        read_case{"only_a_final_semicolon_is_removed", pad + "PD;PA300,4005;;\r\n", 1,
                  {{300, 4005, 1}, {300, 4005, 2}}},
        read_case{"hex_and_octal_numbers", pad + "PU;PA0x10,010;\r\n", 1, {{16, 8, 0}, {16, 8, 2}}},
        read_case{"signs_and_blanks_before_numbers", pad + "PU;PA -5, -0X1f;\r\n", 1,
                  {{-5, -31, 0}, {-5, -31, 2}}},
        read_case{"move_without_coordinates_repeats_the_previous_position",
                  "PD;PA300,400;\r\nPU;\r\n", 2, {{300, 400, 1}, {300, 400, 0}, {300, 400, 2}}},
        read_case{"first_move_without_coordinates_is_at_the_origin", pad + "PU;\r\nPD;PA1,1;\r\n", 2,
                  {{0, 0, 0}, {1, 1, 1}, {1, 1, 2}}},
        // "0x" without a hex digit is the number 0; the "x" then stands where
        // the comma must, so y keeps its value.
        read_case{"bare_0x_reads_zero_and_stops", "PU;PA7,9;\r\nPU;PA0x,5;\r\n", 2,
                  {{7, 9, 0}, {0, 9, 0}, {0, 9, 2}}},
        read_case{"comma_must_follow_the_first_number", "PU;PA7,9;\r\nPU;PA5 ,6;\r\n", 2,
                  {{7, 9, 0}, {5, 9, 0}, {5, 9, 2}}},
        read_case{"an_unreadable_first_number_keeps_both", "PU;PA7,9;\r\nPU;PAx5,6;\r\n", 2,
                  {{7, 9, 0}, {7, 9, 0}, {7, 9, 2}}},
        read_case{"octal_stops_at_8", "PU;PA7,9;\r\nPU;PA08,6;\r\n", 2, {{7, 9, 0}, {0, 9, 0}, {0, 9, 2}}},
        // Numbers are read as 64-bit longs, sticking at the limits, then
        // wrap to the plot format's 32 bits.
        read_case{"wide_numbers_wrap_to_32_bits", pad + "PU;PA99999999999,-4294967297;\r\n", 1,
                  {{1215752191, -1, 0}, {1215752191, -1, 2}}},
        read_case{"numbers_past_64_bits_stick_at_the_limit", pad + "PU;PA99999999999999999999,-99999999999999999999;\r\n",
                  1, {{-1, 0, 0}, {-1, 0, 2}}},
        read_case{"short_lines_give_no_coordinates", "PU;PA1,2;\r\nPD;P3\r\nPU;PA\r\n", 3,
                  {{1, 2, 0}, {1, 2, 1}, {1, 2, 0}, {1, 2, 2}}},
        read_case{"control_bytes_are_dropped", "P\tU;P\x01" "A1\x1a" "2,3;\r\n", 1, {{12, 3, 0}, {12, 3, 2}}},
        read_case{"an_unfinished_last_line_is_not_used", "PU;PA1,2;\r\nPD;PA3,4;", 1, {{1, 2, 0}, {1, 2, 2}}},
        // 79 characters make a line; the rest of the physical line is the
        // next one, here a PD move of its own.
        read_case{"long_lines_are_cut_after_79_characters",
                  "PU;PA1,2" + std::string(71, ' ') + "PD;PA5,6;\r\n", 2, {{1, 2, 0}, {5, 6, 1}, {5, 6, 2}}}));

TEST(plot_array, grows_past_the_size_the_file_length_suggests) {
    // 70 bytes suggest (70 / 10) * 9 = 63 bytes, room for five records; the
    // file has ten moves and needs eleven.
    std::string file;
    for (int i = 0; i < 10; ++i) file += "PD;PA" + std::to_string(i) + "\r";
    loaded l = load(file);
    ASSERT_EQ(l.status, 0);
    EXPECT_EQ(l.rnum, 10);
    ASSERT_EQ(l.recs.size(), 11u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(l.recs[static_cast<size_t>(i)], (rec{i, 0, 1}));
}

TEST(plot_array, escape_typed_during_loading_stops_it) {
    // Keys are looked for every 1024 moves: the first look finds another
    // key, which does not stop the loading; the second finds ESC.
    std::string file;
    for (int i = 0; i < 3000; ++i) file += "PD;PA" + std::to_string(i) + ",7;\r\n";
    loaded l = load(file, "a\x1b");
    ASSERT_EQ(l.status, 0);
    EXPECT_EQ(l.rnum, 1023);
    ASSERT_GE(l.recs.size(), 1025u);
    EXPECT_EQ(l.recs[1024], (rec{1024, 7, 1}));  // stored, not counted
    EXPECT_EQ(plat::kbhit(), false);
}

TEST(plot_array, escape_at_once_leaves_no_record_counted) {
    loaded l = load("PU;PA1,1;\r\nPD;PA2,2;\r\n", "\x1b");
    ASSERT_EQ(l.status, 0);
    EXPECT_EQ(l.rnum, -1);
}

struct fail_case {
    const char* name;
    std::string file;
    int status;
    std::string out;
};

void PrintTo(const fail_case& c, std::ostream* os) { *os << c.name; }

class plot_failures : public ::testing::TestWithParam<fail_case> {};

TEST_P(plot_failures, end_with_message_and_status) {
    const auto& c = GetParam();
    loaded l = load(c.file);
    EXPECT_EQ(l.status, c.status);
    EXPECT_EQ(l.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    sizing, plot_failures,
    ::testing::Values(fail_case{"empty_file", "", 2, "\r\nNincs eleg memoria!\r\n"},
                      fail_case{"file_of_nine_bytes", "PD;PA1,2\r", 2, "\r\nNincs eleg memoria!\r\n"}));

TEST(plot_open, missing_file_or_directory_ends_with_status_1) {
    testkit::scratch_dir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    for (std::string name : {dir / "none.plt", dir / "sub"}) {
        plat::fake_console("");
        plat::raw_reader po;
        po.open(name.c_str());
        std::vector<boardmill::rec> ptr;
        int32_t flen = 0, memlen = 0;
        int status = 0;
        try {
            boardmill::makespc(po, ptr, flen, memlen);
        } catch (const plat::exit_request& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1) << name;
        EXPECT_EQ(plat::fake_stdout(), "\r\nA file nem megnyithato!\r\n") << name;
    }
}

TEST(plot_open, makespc_gives_the_file_length_and_the_reserved_bytes_and_rewinds) {
    testkit::scratch_dir dir;
    std::string file = "PU;PA1,2;\r\nPD;PA3,4;\r\nPD;PA5,6;\r\n";  // 33 bytes
    testkit::write_file(dir / "a.plt", file);
    plat::fake_console("");
    plat::raw_reader po;
    ASSERT_TRUE(po.open((dir / "a.plt").c_str()));
    po.get();
    std::vector<boardmill::rec> ptr;
    int32_t flen = 0, memlen = 0;
    boardmill::makespc(po, ptr, flen, memlen);
    EXPECT_EQ(flen, 33);
    EXPECT_EQ(memlen, 27);
    EXPECT_EQ(po.tell(), 0u);
}

// --- pass 2 ---

struct bounded {
    int status = 0;
    screen scr{};
    int32_t xdif = 0, ydif = 0;
    std::vector<rec> recs;
    std::string out;
};

bounded bound(const std::vector<rec>& recs, int32_t rnum) {
    plat::fake_console("");
    bounded b;
    b.xdif = b.ydif = 12345;
    std::vector<boardmill::rec> ptr = to_recs(recs);
    try {
        boardmill::extent e = boardmill::srcbord(rnum, ptr);
        b.scr = e.scr;
        b.xdif = e.shift.x;
        b.ydif = e.shift.y;
    } catch (const plat::exit_request& e) {
        b.status = e.status;
    }
    b.recs = as_recs(ptr);
    b.out = plat::fake_stdout();
    return b;
}

// The last move of a plot never counts: `rnum` - 1 points are used.
std::vector<rec> with_unused_last(std::vector<rec> used) {
    used.push_back({-7777777, 8888888, 1});  // the last move line
    used.push_back({-7777777, 8888888, 2});  // the closing record
    return used;
}

TEST(bounds, give_a_margin_of_20_and_a_width_past_the_next_multiple_of_32) {
    auto recs = with_unused_last({{1000, 2000, 0}, {1100, 2050, 1}, {1050, 2010, 1}});
    bounded b = bound(recs, 4);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(b.out, "\r\npass 2 ..");
    EXPECT_EQ(b.xdif, 980);
    EXPECT_EQ(b.ydif, 1980);
    EXPECT_EQ(b.scr.xmin, 0);
    EXPECT_EQ(b.scr.ymin, 0);
    EXPECT_EQ(b.scr.xmax, 160);  // 140 raised
    EXPECT_EQ(b.scr.ymax, 90);   // not rounded
    EXPECT_EQ(b.recs[0], (rec{20, 20, 0}));
    EXPECT_EQ(b.recs[1], (rec{120, 70, 1}));
    EXPECT_EQ(b.recs[2], (rec{70, 30, 1}));
    EXPECT_EQ(b.recs[3], recs[3]);  // unused records are not shifted
}

struct size_case {
    const char* name;
    std::vector<rec> used;
    int32_t xdif, ydif, width, height;
};

void PrintTo(const size_case& c, std::ostream* os) { *os << c.name; }

class bounds_sizes : public ::testing::TestWithParam<size_case> {};

TEST_P(bounds_sizes, follow_the_extent) {
    const auto& c = GetParam();
    auto recs = with_unused_last(c.used);
    bounded b = bound(recs, static_cast<int32_t>(c.used.size()) + 1);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(b.xdif, c.xdif);
    EXPECT_EQ(b.ydif, c.ydif);
    EXPECT_EQ(b.scr.xmax, c.width);
    EXPECT_EQ(b.scr.ymax, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    extents, bounds_sizes,
    ::testing::Values(
        size_case{"width_of_a_multiple_of_32_grows_by_32", {{0, 0, 0}, {24, 10, 1}}, -20, -20, 96, 50},
        size_case{"one_point", {{5, 6, 1}}, -15, -14, 64, 40},
        // The bounds start at +-1000000: far out plots keep that corner.
        size_case{"all_x_above_a_million", {{2000000, 0, 0}, {2000010, 5, 1}}, 999980, -20, 1000064, 45},
        size_case{"all_y_below_minus_a_million", {{0, -3000000, 0}, {5, -2000000, 1}}, -20, -3000020, 64,
                  2000040},
        // Sizes beyond 32 bits are held at sizes no raster can have.
        size_case{"width_past_32_bits", {{-2000000000, 0, 0}, {2000000000, 0, 1}}, -2000000020, -20,
                  INT32_MAX / 32 * 32, 40},
        size_case{"height_past_32_bits", {{0, INT32_MIN + 20, 0}, {0, INT32_MAX, 1}}, -20, INT32_MIN, 64,
                  INT32_MAX - 1}));

TEST(bounds, shifted_points_lie_inside_the_margins) {
    std::vector<rec> used;
    for (int32_t i = 0; i < 50; ++i) used.push_back({i * 37 % 211 - 90, i * 53 % 97 + 400, i % 2});
    auto recs = with_unused_last(used);
    bounded b = bound(recs, static_cast<int32_t>(used.size()) + 1);
    ASSERT_EQ(b.status, 0);
    for (size_t i = 0; i < used.size(); ++i) {
        auto [x, y, m] = b.recs[i];
        EXPECT_GE(x, 20);
        EXPECT_LE(x, b.scr.xmax - 21);
        EXPECT_GE(y, 20);
        EXPECT_LE(y, b.scr.ymax - 20);
        EXPECT_EQ(x + b.xdif, std::get<0>(used[i]));
        EXPECT_EQ(y + b.ydif, std::get<1>(used[i]));
        EXPECT_EQ(m, std::get<2>(used[i]));
    }
    EXPECT_EQ(b.scr.xmax % 32, 0);
}

TEST(bounds, fewer_than_two_counted_records_are_no_drawing) {
    for (int32_t rnum : {-1, 0, 1}) {
        bounded b = bound({{1, 1, 1}, {1, 1, 2}}, rnum);
        EXPECT_EQ(b.status, 1) << rnum;
        EXPECT_EQ(b.out, "\r\npass 2 ..\r\nA file nem tartalmaz rajzot!\r\n") << rnum;
    }
}

TEST(bounds, an_offset_below_the_32_bit_range_is_too_large) {
    bounded b = bound(with_unused_last({{INT32_MIN + 19, 0, 0}, {0, 0, 1}}), 3);
    EXPECT_EQ(b.status, 5);
    EXPECT_EQ(b.out, "\r\npass 2 ..\r\nTul nagy koordinata!\r\n");
}

}  // namespace

// --- the milling program's line reader ---

namespace {

std::vector<std::string> program_lines(const std::string& bytes) {
    testkit::scratch_dir dir;
    testkit::write_file(dir / "p.mil", bytes);
    plat::raw_reader fp;
    EXPECT_TRUE(fp.open((dir / "p.mil").c_str()));
    std::vector<std::string> lines;
    char buff[80];
    while (boardmill::rowin2(buff, fp) == 0) lines.push_back(buff);
    return lines;
}

TEST(program_lines, keep_the_last_character_and_drop_control_bytes) {
    using v = std::vector<std::string>;
    EXPECT_EQ(program_lines("G29\r\nG00 X1 Y2;\r\nG01\tZ-5\r\n"), (v{"G29", "G00 X1 Y2;", "G01Z-5"}));
    // Only CR ends a line; LF alone runs lines together.
    EXPECT_EQ(program_lines("G00\nG01\r\n\r\n"), (v{"G00G01", ""}));
    // The characters after the last CR are no line.
    EXPECT_EQ(program_lines("G29\r\nG00 X1"), (v{"G29"}));
    EXPECT_EQ(program_lines(std::string(79, 'a') + "bc\r\n"), (v{std::string(79, 'a'), "bc"}));
    EXPECT_EQ(program_lines(std::string(79, 'a') + "\r\n"), (v{std::string(79, 'a'), ""}));
}

}  // namespace
