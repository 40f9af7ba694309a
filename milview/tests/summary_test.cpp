// Reading programs of the dialect and the summary figures.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "milview/program.h"

namespace {

using milview::line_kind;

milview::summary summarise(const std::string& program) {
    milview::summary s;
    std::string copy = program;  // fmemopen wants a writable buffer
    std::FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    if (!f) {
        ADD_FAILURE() << "fmemopen failed";
        return s;
    }
    EXPECT_TRUE(milview::read_program(f, s));
    std::fclose(f);
    return s;
}

struct summary_case {
    const char* name;
    std::string program;
    std::string text;
};

void PrintTo(const summary_case& c, std::ostream* os) { *os << c.name; }

class milview_summary : public ::testing::TestWithParam<summary_case> {};

TEST_P(milview_summary, prints_the_exact_figures) {
    EXPECT_EQ(summarise(GetParam().program).text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    programs, milview_summary,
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
                     "G00 Z200\nG01 X100 Y0 Z1.5\nX100 Y0\nG02 X0 Y0\nM30\nX50 X60\nG29 X5 Y5\n",
                     "moves: 2 rapid, 0 feed, 0 plunge\n"
                     "cut length: 0.00 mm\n"
                     "travel length: 1.00 mm\n"
                     "extent: X 0.00..1.00 mm, Y 0.00..0.00 mm\n"
                     "depths: \n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(milview_reader, counts_bad_lines_and_reads_on) {
    auto s = summarise("G00 Z200\nG01 X100 Y0 Z1.5\nX100 Y0\nG02 X0 Y0\nM30\nX50 X60\nG29 X5 Y5\n");
    EXPECT_EQ(s.bad_lines, 5u);
    EXPECT_EQ(s.rapid, 2u);
}

// A line longer than any the writers make is one bad line, whatever its
// length, and reading goes on after it.
TEST(milview_reader, overlong_line_is_one_bad_line) {
    for (size_t len : {milview::line_reader::max_line + 1, size_t{1} << 20}) {
        auto s = summarise("G00 X100 Y0\n" + std::string(len, ' ') + "X5 Y5\nG00 X200 Y0\n");
        EXPECT_EQ(s.bad_lines, 1u) << len;
        EXPECT_EQ(s.rapid, 2u) << len;
        EXPECT_EQ(s.xmax, 200) << len;
    }
    auto fits = summarise(std::string(milview::line_reader::max_line - 5, ' ') + "X5 Y5\n");
    EXPECT_EQ(fits.bad_lines, 0u);
    EXPECT_EQ(fits.xmax, 5);
}

struct bad_case {
    const char* name;
    std::string line;
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

class milview_bad_line : public ::testing::TestWithParam<bad_case> {};

TEST_P(milview_bad_line, is_refused_and_leaves_the_machine_as_it_was) {
    milview::machine m;
    m.at = {10, 20, -30};
    m.feed = true;
    milview::move mv;
    EXPECT_EQ(milview::parse_line(GetParam().line, m, mv), line_kind::bad);
    EXPECT_EQ(m.at.x, 10);
    EXPECT_EQ(m.at.y, 20);
    EXPECT_EQ(m.at.z, -30);
    EXPECT_TRUE(m.feed);
}

INSTANTIATE_TEST_SUITE_P(
    lines, milview_bad_line,
    ::testing::Values(bad_case{"arc", "G02 X5 Y5"}, bad_case{"decimal", "X1.5 Y2"},
                      bad_case{"other_word", "M30"}, bad_case{"comment", "(start) X5 Y5"},
                      bad_case{"repeated_word", "X5 X6"}, bad_case{"letter_without_number", "X Y5"},
                      bad_case{"lower_case", "g00 x5 y5"}, bad_case{"unknown_word_after_a_move", "G00 X5 Q7"},
                      bad_case{"signed_g_word", "G-1 X5"}, bad_case{"g29_with_coordinates", "G29 X5 Y5"},
                      bad_case{"sixteen_digits", "X1234567890123456 Y0"}, bad_case{"nul_byte", std::string("X5\0Y5", 5)},
                      bad_case{"two_g_words", "G00 G01 X5"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
