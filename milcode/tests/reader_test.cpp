// Reading programs in both dialects: the moves, the lines that cannot be
// read, the limits that end an input that is no program, and the summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "milcode/reader.h"
#include "milcode/summary.h"

namespace {

using milcode::event;
using milcode::read_end;

struct reading {
    std::vector<event> events;
    std::vector<std::string> bad_texts;
    read_end end = read_end::more;
    milcode::dialect as = milcode::dialect::native;
    uint64_t line = 0;
};

reading read_all(const std::string& program, bool native_only = false,
                 uint64_t limit = milcode::reader::max_bytes) {
    reading r;
    std::string copy = program;  // fmemopen wants a writable buffer
    std::FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    if (!f) {
        ADD_FAILURE() << "fmemopen failed";
        return r;
    }
    milcode::reader rd(f, native_only, limit);
    event e;
    while (rd.next(e)) {
        if (e.kind == event::bad) r.bad_texts.emplace_back(e.text);
        r.events.push_back(e);
    }
    r.end = rd.end();
    r.as = rd.read_as();
    r.line = rd.line();
    std::fclose(f);
    return r;
}

std::vector<milcode::move> moves_of(const reading& r) {
    std::vector<milcode::move> m;
    for (const auto& e : r.events)
        if (e.kind == event::move) m.push_back(e.mv);
    return m;
}

// The summary without its time line.
std::string figures(const std::string& program) {
    milcode::summary s;
    for (const auto& e : read_all(program).events) s.add(e);
    std::string t = s.text();
    return t.substr(0, t.find("time: "));
}

struct summary_case {
    const char* name;
    std::string program;
    std::string text;
};

void PrintTo(const summary_case& c, std::ostream* os) { *os << c.name; }

class summary_figures : public ::testing::TestWithParam<summary_case> {};

TEST_P(summary_figures, are_exact) { EXPECT_EQ(figures(GetParam().program), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    programs, summary_figures,
    ::testing::Values(
        // Bare X/Y lines move in the mode of the last G word.
        summary_case{"engraving_program_with_modal_xy_lines",
                     "G29 F100\r\nG00 Z200\r\nX100 Y100\r\nG00 Z0\r\nG01 Z-50\r\nX130 Y100\r\n"
                     "G00 Z200\r\nG00 Z2000\r\nG00 X0 Y0\r\n",
                     "moves: 6 rapid, 1 feed, 1 plunge\n"
                     "cut length: 0.30 mm\n"
                     "travel length: 3.05 mm\n"
                     "extent: X 0.00..1.30 mm, Y 0.00..1.00 mm\n"
                     "depths: 0.50\n"},
        // After the rapid-move converter every lift is a feed move above Z 0:
        // travel all the same, and its trailing empty line is no error.
        summary_case{"every_rapid_made_a_feed_move",
                     "G29 F100\r\nG01 Z200\r\nX100 Y100\r\nG01 Z0\r\nG01 Z-50\r\nX130 Y100\r\n"
                     "G01 Z200\r\nG01 Z2000\r\nG01 X0 Y0\r\n\r\n",
                     "moves: 0 rapid, 7 feed, 1 plunge\n"
                     "cut length: 0.30 mm\n"
                     "travel length: 3.05 mm\n"
                     "extent: X 0.00..1.30 mm, Y 0.00..1.00 mm\n"
                     "depths: 0.50\n"},
        summary_case{"board_program_with_negative_coordinates",
                     "G29\r\nG00 Z200\r\nG00 X-127 Y-50\r\nG00 Z0\r\nG01 Z-10\r\nG01 X127 Y-50\r\n"
                     "G01 X127 Y53\r\nG00 Z2000\r\nG00 X0 Y0\r\n",
                     "moves: 5 rapid, 2 feed, 1 plunge\n"
                     "cut length: 3.57 mm\n"
                     "travel length: 2.74 mm\n"
                     "extent: X -1.27..1.27 mm, Y -0.50..0.53 mm\n"
                     "depths: 0.10\n"},
        summary_case{"hatch_section_at_a_second_depth_deepest_first",
                     "G29 F100\nG00 Z200\nX1000 Y0\nG00 Z0\nG01 Z-20\nX2000 Y0\nG00 Z200\n"
                     "X1000 Y500\nG00 Z0\nG01 Z-50\nX1000 Y1500\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n",
                     "moves: 9 rapid, 2 feed, 2 plunge\n"
                     "cut length: 20.00 mm\n"
                     "travel length: 39.21 mm\n"
                     "extent: X 0.00..20.00 mm, Y 0.00..15.00 mm\n"
                     "depths: 0.50 0.20\n"},
        summary_case{"program_without_moves", "G29\r\n",
                     "moves: 0 rapid, 0 feed, 0 plunge\n"
                     "cut length: 0.00 mm\n"
                     "travel length: 0.00 mm\n"
                     "extent: X 0.00..0.00 mm, Y 0.00..0.00 mm\n"
                     "depths: \n"},
        // Before any G word the tool moves rapidly; rising inside the
        // material is a feed move, not a plunge, and what follows cuts at
        // the new depth.
        summary_case{"rapid_before_any_g_word_and_a_rise_below_the_surface",
                     "X500 Y0\nG01 Z-50\nG01 Z-20\nX500 Y300\n",
                     "moves: 1 rapid, 2 feed, 1 plunge\n"
                     "cut length: 3.00 mm\n"
                     "travel length: 5.00 mm\n"
                     "extent: X 0.00..5.00 mm, Y 0.00..3.00 mm\n"
                     "depths: 0.50 0.20\n"},
        // Going down to the surface is no plunge, and a feed move at Z 0
        // does not cut.
        summary_case{"feed_move_on_the_surface_is_travel", "G00 Z200\nG01 Z0\nX100 Y0\n",
                     "moves: 1 rapid, 2 feed, 0 plunge\n"
                     "cut length: 0.00 mm\n"
                     "travel length: 1.00 mm\n"
                     "extent: X 0.00..1.00 mm, Y 0.00..0.00 mm\n"
                     "depths: \n"},
        summary_case{"words_without_blanks_tabs_and_trailing_blanks",
                     "G01Z-5\r\n\tX300  Y400 \r\n   \r\n",
                     "moves: 0 rapid, 1 feed, 1 plunge\n"
                     "cut length: 5.00 mm\n"
                     "travel length: 0.00 mm\n"
                     "extent: X 0.00..3.00 mm, Y 0.00..4.00 mm\n"
                     "depths: 0.05\n"},
        summary_case{"byte_1a_ends_the_program", "G00 X100 Y0\r\nG00 X200\x1aY0\r\nG00 X900 Y0\r\n",
                     "moves: 2 rapid, 0 feed, 0 plunge\n"
                     "cut length: 0.00 mm\n"
                     "travel length: 2.00 mm\n"
                     "extent: X 0.00..2.00 mm, Y 0.00..0.00 mm\n"
                     "depths: \n"},
        summary_case{"last_line_without_line_end", "G00 X100 Y0\r\nG00 X300 Y0",
                     "moves: 2 rapid, 0 feed, 0 plunge\n"
                     "cut length: 0.00 mm\n"
                     "travel length: 3.00 mm\n"
                     "extent: X 0.00..3.00 mm, Y 0.00..0.00 mm\n"
                     "depths: \n"},
        // Bad lines are skipped whole: their G word does not change the mode
        // and their coordinates do not move the tool.
        summary_case{"bad_lines_change_nothing",
                     "G00 Z200\nG01 X100 Y0 Z1.5\nX100 Y0\nG02 X0 Y0\nM30\nX50 X60\nG000 X5 Y5\n",
                     "moves: 2 rapid, 0 feed, 0 plunge\n"
                     "cut length: 0.00 mm\n"
                     "travel length: 1.00 mm\n"
                     "extent: X 0.00..1.00 mm, Y 0.00..0.00 mm\n"
                     "depths: \n"},
        // The conversion for today's controllers: the same figures as its
        // source, in millimetres.
        summary_case{"todays_gcode_of_the_board_program",
                     "(from board.mil)\nG21 G90 G94 G17\nG0 Z2\nG0 X-1.27 Y-0.5\nG0 Z0\nG1 Z-0.1 F60\n"
                     "G1 X1.27 Y-0.5\nG1 X1.27 Y0.53\nG0 Z20\nG0 X0 Y0\nM30\n",
                     "moves: 5 rapid, 2 feed, 1 plunge\n"
                     "cut length: 3.57 mm\n"
                     "travel length: 2.74 mm\n"
                     "extent: X -1.27..1.27 mm, Y -0.50..0.53 mm\n"
                     "depths: 0.10\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct line_case {
    const char* name;
    std::string line;
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

// A bad line between two good ones changes neither the position nor the
// mode: the next bare line goes on from the first one, as a feed move.
class native_unreadable : public ::testing::TestWithParam<line_case> {};

TEST_P(native_unreadable, is_reported_and_leaves_the_machine_as_it_was) {
    auto r = read_all("G01 X10 Y20 Z-30\n" + GetParam().line + "\nX11 Y21\n", true);
    ASSERT_EQ(r.bad_texts.size(), 1u);
    EXPECT_EQ(r.bad_texts[0], GetParam().line);
    EXPECT_EQ(r.events[1].line, 2u);
    auto m = moves_of(r);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].from, (milcode::position{10, 20, -30}));
    EXPECT_EQ(m[1].to, (milcode::position{11, 21, -30}));
    EXPECT_TRUE(m[1].feed);
    EXPECT_EQ(r.end, read_end::done);
}

INSTANTIATE_TEST_SUITE_P(
    lines, native_unreadable,
    ::testing::Values(line_case{"arc", "G02 X5 Y5"}, line_case{"decimal", "X1.5 Y2"},
                      line_case{"other_word", "M30"}, line_case{"comment", "(start) X5 Y5"},
                      line_case{"repeated_word", "X5 X6"}, line_case{"letter_without_number", "X Y5"},
                      line_case{"lower_case", "g00 x5 y5"}, line_case{"unknown_word_after_a_move", "G00 X5 Q7"},
                      line_case{"signed_g_word", "G-1 X5"}, line_case{"plus_signed_g_word", "G+1 X5"},
                      line_case{"g_with_three_digits", "G000 X5"}, line_case{"g_29_with_leading_zero", "G029"},
                      line_case{"g_2", "G2 X5"}, line_case{"sixteen_digits", "X1234567890123456 Y0"},
                      line_case{"nul_byte", std::string("X5\0Y5", 5)}, line_case{"two_g_words", "G00 G01 X5"},
                      line_case{"cr_inside", "X5\rY5"}, line_case{"sign_alone", "X- Y5"},
                      line_case{"garbage_after_a_number", "X5# Y5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Readable lines in the tool set's dialect, and where the tool goes.
struct native_case {
    const char* name;
    std::string line;
    milcode::position to;
    bool feed;
    uint8_t axes;
};

void PrintTo(const native_case& c, std::ostream* os) { *os << c.name; }

class native_readable : public ::testing::TestWithParam<native_case> {};

TEST_P(native_readable, moves_the_tool) {
    const auto& c = GetParam();
    auto r = read_all("X7 Y8 Z9\n" + c.line + "\n", true);
    EXPECT_TRUE(r.bad_texts.empty());
    auto m = moves_of(r);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].from, (milcode::position{7, 8, 9}));
    EXPECT_EQ(m[1].to, c.to);
    EXPECT_EQ(m[1].feed, c.feed);
    EXPECT_EQ(m[1].axes, c.axes);
}

INSTANTIATE_TEST_SUITE_P(
    lines, native_readable,
    ::testing::Values(native_case{"g0_short", "G0 X1", {1, 8, 9}, false, milcode::axis_x},
                      native_case{"g1_short", "G1 Y-2", {7, -2, 9}, true, milcode::axis_y},
                      native_case{"g01_adjacent_words", "G01X1Y2Z-3", {1, 2, -3}, true, 7},
                      native_case{"plus_sign_and_leading_zeros", "G00 Z+0050", {7, 8, 50}, false, milcode::axis_z},
                      native_case{"fifteen_digits", "X123456789012345", {123456789012345, 8, 9}, false, 1},
                      // G29 sets no mode: its coordinates move in the mode in force.
                      native_case{"g29_with_coordinates", "G29 X5", {5, 8, 9}, false, milcode::axis_x},
                      native_case{"words_in_any_order", "Y3 X4 G01", {4, 3, 9}, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(native_dialect, feed_of_g29_f_is_in_hundredths_of_a_mm_per_second) {
    auto m = moves_of(read_all("G29 F100\nG01 X5\nF250\nG01 X10\n"));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_DOUBLE_EQ(m[0].rate, 60.0);  // 1 mm/s
    EXPECT_DOUBLE_EQ(m[1].rate, 150.0);
    EXPECT_EQ(moves_of(read_all("G29\nG01 X5\n"))[0].rate, 0.0);
}

TEST(native_dialect, plunge_is_straight_down_to_below_the_surface) {
    auto m = moves_of(read_all("G01 Z-10\nG01 Z-20\nG01 Z-5\nG01 X5 Z-30\nG00 Z200\nG01 Z100\n"));
    ASSERT_EQ(m.size(), 6u);
    EXPECT_TRUE(m[0].plunge);
    EXPECT_TRUE(m[1].plunge);
    EXPECT_FALSE(m[2].plunge);  // up
    EXPECT_FALSE(m[3].plunge);  // sideways
    EXPECT_FALSE(m[5].plunge);  // down, but above the surface
}

// Today's G-code, as milpost writes it and as people write it by hand.
TEST(todays_gcode, reads_millimetres_inches_comments_and_modal_words) {
    auto r = read_all(
        "%\n"
        "(a comment; with a semicolon)\n"
        "g21 g90 g94 g17 ; setup\n"
        "G0 Z2\n"
        "X1.234 Y-.005\n"    // to the nearest 0.01 mm, halves away from zero
        "N10 G1 Z-0.1 F120.5\n"
        "X 3 (mid-line comment) Y4.\n"
        "G20\n"
        "G0 X1 Y0.001\n"     // 25.4 mm; 0.0254 mm
        "G1 Z-0.01 F10\n");  // 10 in/min
    EXPECT_TRUE(r.bad_texts.empty()) << r.bad_texts[0];
    EXPECT_EQ(r.as, milcode::dialect::today);
    auto m = moves_of(r);
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0].to, (milcode::position{0, 0, 200}));
    EXPECT_EQ(m[1].to, (milcode::position{123, -1, 200}));
    EXPECT_FALSE(m[1].feed);
    EXPECT_EQ(m[2].to, (milcode::position{123, -1, -10}));
    EXPECT_TRUE(m[2].feed);
    EXPECT_TRUE(m[2].plunge);
    EXPECT_DOUBLE_EQ(m[2].rate, 120.5);
    EXPECT_EQ(m[3].to, (milcode::position{300, 400, -10}));
    EXPECT_TRUE(m[3].feed);
    EXPECT_EQ(m[4].to, (milcode::position{2540, 3, -10}));
    EXPECT_EQ(m[5].to, (milcode::position{2540, 3, -25}));
    EXPECT_DOUBLE_EQ(m[5].rate, 254.0);
}

TEST(todays_gcode, gives_spindle_dwell_and_move_in_the_order_a_controller_runs_them) {
    auto r = read_all("(x)\nG1 X5 M3 S12000 F100\nG4 P2.5\nS8000\nM5\nS9000\nM30\nG0 X99\n");
    EXPECT_TRUE(r.bad_texts.empty());
    std::vector<event::kind_t> kinds;
    for (const auto& e : r.events) kinds.push_back(e.kind);
    ASSERT_EQ(kinds, (std::vector<event::kind_t>{event::spindle, event::move, event::dwell, event::spindle,
                                                 event::spindle}));
    EXPECT_EQ(r.events[0].rpm, 12000);
    EXPECT_EQ(r.events[2].seconds, 2.5);
    EXPECT_EQ(r.events[3].rpm, 8000);  // a new speed while it turns
    EXPECT_EQ(r.events[4].rpm, 0);     // off; a speed set while off is no switch
    EXPECT_EQ(r.end, read_end::done);  // nothing after M30 is read
    EXPECT_EQ(r.line, 7u);
}

class todays_unreadable : public ::testing::TestWithParam<line_case> {};

TEST_P(todays_unreadable, is_reported_and_changes_nothing) {
    auto r = read_all("G21\nG1 X0.1 Y0.2 Z-0.3 F50\n" + GetParam().line + "\nX0.11 Y0.21\n");
    ASSERT_EQ(r.bad_texts.size(), 1u);
    auto m = moves_of(r);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].from, (milcode::position{10, 20, -30}));
    EXPECT_TRUE(m[1].feed);
    EXPECT_EQ(m[1].rate, 50);
}

INSTANTIATE_TEST_SUITE_P(
    lines, todays_unreadable,
    ::testing::Values(line_case{"incremental", "G91 X1"}, line_case{"arc", "G2 X1 Y1 I1"},
                      line_case{"two_motion_words", "G0 G1 X1"}, line_case{"two_unit_words", "G20 G21"},
                      line_case{"repeated_axis", "X1 X2"}, line_case{"unclosed_comment", "G0 X1 (open"},
                      line_case{"dwell_without_p", "G4"}, line_case{"dwell_with_axes", "G4 P1 X5"},
                      line_case{"p_without_dwell", "G0 X1 P1"}, line_case{"negative_feed", "G0 X1 F-5"},
                      line_case{"decimal_g", "G1.5 X1"}, line_case{"unknown_m", "M8"},
                      line_case{"two_spindle_words", "M3 M5"}, line_case{"tool_change", "T1 M6"},
                      line_case{"number_missing", "G0 X"}, line_case{"nul_byte", std::string("G0\0X1", 5)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(dialect, is_decided_by_the_first_line_that_can_be_read) {
    EXPECT_EQ(read_all("\n  \nG29 F100\nG00 X5\n").as, milcode::dialect::native);
    EXPECT_EQ(read_all("G00 X5\n").as, milcode::dialect::native);  // 0.05 mm, as our tools write
    EXPECT_EQ(read_all("(start)\nG0 X5\n").as, milcode::dialect::today);
    // A line neither reads decides nothing.
    auto r = read_all("G54\nG21\nG0 X5\n");
    EXPECT_EQ(r.as, milcode::dialect::today);
    EXPECT_EQ(r.bad_texts.size(), 1u);
    EXPECT_EQ(moves_of(r)[0].to.x, 500);
    // A tool that converts the tool set's dialect reads nothing else.
    auto native = read_all("(start)\nG21\nG0 X5\n", true);
    EXPECT_EQ(native.bad_texts.size(), 2u);
    EXPECT_EQ(moves_of(native)[0].to.x, 5);
}

// Inputs that are no program end the reading at once, whatever their size.
TEST(reader_limits, line_longer_than_the_limit_ends_the_reading) {
    std::string zeros(milcode::reader::max_line + 1, '\0');
    auto r = read_all("G00 X100 Y0\n" + zeros + "\nG00 X200 Y0\n");
    EXPECT_EQ(r.end, read_end::line_too_long);
    EXPECT_EQ(r.line, 2u);
    EXPECT_EQ(moves_of(r).size(), 1u);
    auto fits = read_all(std::string(milcode::reader::max_line - 6, ' ') + "X5 Y5\n");
    EXPECT_EQ(fits.end, read_end::done);
    EXPECT_EQ(moves_of(fits).size(), 1u);
}

TEST(reader_limits, input_larger_than_the_limit_ends_the_reading) {
    std::string program;
    for (int i = 0; i < 20000; ++i) program += "G00 X1 Y1\n";
    EXPECT_EQ(read_all(program, false, 1 << 20).end, read_end::done);
    auto r = read_all(program, false, 100000);
    EXPECT_EQ(r.end, read_end::too_large);
    EXPECT_LT(moves_of(r).size(), 10000u);
}

TEST(reader_limits, read_error_is_told_with_its_reason) {
    std::FILE* dir = std::fopen("/", "rb");  // opens, but cannot be read
    ASSERT_NE(dir, nullptr);
    milcode::reader rd(dir);
    event e;
    EXPECT_FALSE(rd.next(e));
    EXPECT_EQ(rd.end(), read_end::read_error);
    EXPECT_EQ(milcode::end_message(rd, "x.mil"), "cannot read x.mil: Is a directory");
    std::fclose(dir);
}

// A program that goes to a new depth with every move keeps memory bounded:
// the deepest depths are listed, the moves at the others counted.
TEST(summary_depths, keeps_the_deepest_and_counts_the_rest) {
    milcode::summary s;
    milcode::move mv;
    mv.feed = true;
    mv.rate = 100;
    const int n = 3000;
    for (int i = 1; i <= n; ++i) {
        mv.from = mv.to;
        mv.to = {i % 2, 0, -((i * 7919) % n + 1)};  // every depth 1..n once, in mixed order
        s.on_move(mv);
    }
    EXPECT_EQ(s.depths.size(), milcode::summary::max_depths);
    EXPECT_EQ(s.depths.begin()->first, -n);
    EXPECT_EQ(s.depths.rbegin()->first, -(n - 999));
    EXPECT_EQ(s.unlisted, n - 1000u);
    EXPECT_EQ(s.deepest(), -n);
    std::string t = s.text();
    EXPECT_NE(t.find("depths: 30.00 29.99 "), std::string::npos);
    EXPECT_NE(t.find(" 20.01 and 2000 moves at shallower depths\n"), std::string::npos);
}

}  // namespace
