// The conversion itself: what is written for each dialect, exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "milpost/convert.h"

namespace {

struct converted {
    milpost::outcome result;
    std::string text;
    std::string summary;
};

converted convert(const std::string& program, const milpost::settings& s, const std::string& name = "m.mil") {
    converted c;
    std::string copy = program;
    std::FILE* in = fmemopen(copy.data(), copy.size(), "rb");
    char* buf = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buf, &size);
    milcode::summary sum(s.limits);
    c.result = milpost::convert(in, name, s, out, sum);
    std::fclose(out);
    std::fclose(in);
    c.text.assign(buf, size);
    std::free(buf);
    c.summary = sum.text();
    return c;
}

milpost::settings with(milpost::dialect d) {
    milpost::settings s;
    s.dialect = d;
    return s;
}

// pixmill's lines: "G29 F", modal X/Y lines, lifts, plunges, the end.
const char* engraving =
    "G29 F100\r\nG00 Z200\r\nX40 Y36\r\nG00 Z0\r\nG01 Z-10\r\nX42 Y36\r\nX218 Y-5\r\n"
    "G00 Z200\r\nG00 Z2000\r\nG00 X0 Y0\r\n";

TEST(milpost_convert, grbl_program_is_every_move_in_millimetres) {
    auto c = convert(engraving, with(milpost::dialect::grbl));
    ASSERT_EQ(c.result.status, 0) << c.result.message;
    EXPECT_EQ(c.text,
              "(milpost for GRBL: m.mil)\n"
              "G21 G90 G94 G17\n"
              "G0 Z2\n"  // the first lift, to the source's first lift height
              "G0 Z2\n"
              "G0 X0.4 Y0.36\n"
              "G0 Z0\n"
              "G1 Z-0.1 F60\n"  // F100 is 1 mm/s
              "G1 X0.42 Y0.36\n"
              "G1 X2.18 Y-0.05\n"
              "G0 Z2\n"
              "G0 Z20\n"
              "G0 X0 Y0\n"
              "M30\n");
}

TEST(milpost_convert, linuxcnc_ends_with_m2_and_mach3_with_cr_lf_and_m30) {
    auto l = convert(engraving, with(milpost::dialect::linuxcnc));
    EXPECT_EQ(l.text.substr(0, l.text.find('\n')), "(milpost for LinuxCNC: m.mil)");
    EXPECT_EQ(l.text.substr(l.text.size() - 12), "G0 X0 Y0\nM2\n");
    auto m = convert(engraving, with(milpost::dialect::mach3));
    EXPECT_EQ(m.text.substr(0, m.text.find('\n')), "(milpost for Mach3: m.mil)\r");
    EXPECT_EQ(m.text.substr(m.text.size() - 15), "G0 X0 Y0\r\nM30\r\n");
    size_t lf = 0, crlf = 0;
    for (size_t i = 0; i < m.text.size(); ++i)
        if (m.text[i] == '\n') ++lf, crlf += i > 0 && m.text[i - 1] == '\r';
    EXPECT_EQ(lf, crlf);
}

TEST(milpost_convert, spindle_dwell_plunge_feed_and_approach) {
    milpost::settings s;
    s.feed = 300000;     // 300 mm/min
    s.plunge = 50500;    // 50.5 mm/min
    s.spindle = 12000000;
    s.dwell = 1500;
    s.approach = 50;     // 0.5 mm
    auto c = convert("G29\r\nG00 Z200\r\nG00 X-127 Y-50\r\nG00 Z0\r\nG01 Z-10\r\nG01 X127 Y-50\r\n"
                     "G01 X127 Y53\r\nG01 Z-20\r\nG01 X0\r\nG00 Z30\r\nG00 Z-5\r\nG00 Z2000\r\nG00 X0 Y0\r\n",
                     s);
    ASSERT_EQ(c.result.status, 0) << c.result.message;
    EXPECT_EQ(c.text,
              "(milpost for GRBL: m.mil)\n"
              "G21 G90 G94 G17\n"
              "G0 Z2\n"
              "M3 S12000\n"
              "G4 P1.5\n"
              "G0 Z2\n"
              "G0 X-1.27 Y-0.5\n"
              "G0 Z0.5\n"  // the rapid down stops at the approach height ...
              "G1 Z0 F50.5\n"  // ... and goes on at the plunge feed
              "G1 Z-0.1\n"
              "G1 X1.27 Y-0.5 F300\n"
              "G1 X1.27 Y0.53\n"
              "G1 Z-0.2 F50.5\n"
              "G1 X0 F300\n"
              "G0 Z0.3\n"
              "G1 Z-0.05 F50.5\n"  // started below the approach height: all at the plunge feed
              "G0 Z20\n"
              "G0 X0 Y0\n"
              "M5\n"
              "M30\n");
}

TEST(milpost_convert, mach3_says_that_g4_p_is_in_seconds) {
    milpost::settings s = with(milpost::dialect::mach3);
    s.spindle = 10000000;
    auto c = convert(engraving, s);
    EXPECT_NE(c.text.find("\r\nG21 G90 G94 G17\r\n(Mach3: the setting G4 P in milliseconds must be off)\r\n"
                          "G0 Z2\r\nM3 S10000\r\nG4 P2\r\n"),
              std::string::npos);
    EXPECT_EQ(convert(engraving, with(milpost::dialect::grbl)).text.find("Mach3"), std::string::npos);
}

TEST(milpost_convert, source_without_a_lift_starts_at_2_mm) {
    auto c = convert("G29 F10\nG01 X100 Y0\nG01 Z-10\n", {});
    EXPECT_EQ(c.text,
              "(milpost for GRBL: m.mil)\nG21 G90 G94 G17\nG0 Z2\nG1 X1 Y0 F6\nG1 Z-0.1\nM30\n");
    // A lift after some moves gives the height, written before them.
    auto late = convert("G29 F10\nG01 X100 Y0\nG00 Z350\n", {});
    EXPECT_NE(late.text.find("G17\nG0 Z3.5\nG1 X1 Y0 F6\nG0 Z3.5\n"), std::string::npos);
}

// The feed changes with the program's F words unless --feed is given, and
// the word is written only where the feed changes.
TEST(milpost_convert, feed_word_where_the_feed_changes) {
    auto c = convert("G29 F100\nG01 X100\nX200\nF50\nX300\nG00 X0\nG01 X100\n", {});
    EXPECT_NE(c.text.find("G1 X1 F60\nG1 X2\nG1 X3 F30\nG0 X0\nG1 X1\n"), std::string::npos) << c.text;
    milpost::settings s;
    s.feed = 1000;
    auto fixed = convert("G29 F100\nG01 X100\nF50\nX300\n", s);
    EXPECT_NE(fixed.text.find("G1 X1 F1\nG1 X3\n"), std::string::npos) << fixed.text;
}

struct refusal_case {
    const char* name;
    std::string program;
    int64_t feed;  // --feed, 0 for none
    int status;
    std::string message;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class milpost_refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(milpost_refusal, ends_the_conversion_with_its_status_and_message) {
    const auto& c = GetParam();
    milpost::settings s;
    s.feed = c.feed;
    auto r = convert(c.program, s);
    EXPECT_EQ(r.result.status, c.status);
    EXPECT_EQ(r.result.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    cases, milpost_refusal,
    ::testing::Values(
        refusal_case{"unreadable_line", "G29 F100\nG00 Z200\nG02 X5 Y5\nG00 X1\n", 0, 1,
                     "m.mil:3: cannot read \"G02 X5 Y5\""},
        refusal_case{"todays_gcode_is_no_source", "(m.mil)\nG21\n", 0, 1, "m.mil:1: cannot read \"(m.mil)\""},
        refusal_case{"no_feed_anywhere", "G29\nG00 Z200\nG01 Z-10\n", 0, 2,
                     "m.mil gives no feed (no \"G29 F\"): give one with --feed MM_PER_MIN"},
        refusal_case{"no_feed_and_no_feed_move", "G29\nG00 Z200\n", 0, 2,
                     "m.mil gives no feed (no \"G29 F\"): give one with --feed MM_PER_MIN"},
        refusal_case{"feed_of_0", "G29 F0\nG01 X5\n", 0, 2,
                     "m.mil gives no feed (no \"G29 F\"): give one with --feed MM_PER_MIN"},
        refusal_case{"negative_feed", "G29 F-10\nG01 X5\n", 0, 2,
                     "the feed of m.mil, -6 mm/min, is below 0: give one with --feed MM_PER_MIN"},
        refusal_case{"feed_above_60000_mm_per_min", "G29 F100001\nG01 X5\n", 0, 2,
                     "the feed of m.mil, 60000.6 mm/min, is above 60000 mm/min: give one with --feed "
                     "MM_PER_MIN"},
        refusal_case{"line_too_long", "G29 F100\n" + std::string(5000, ' ') + "X1\n", 0, 1,
                     "cannot read m.mil: line 2 is longer than 4096 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(milpost_convert, feed_of_the_command_line_makes_any_program_convertible) {
    milpost::settings s;
    s.feed = 100000;
    EXPECT_EQ(convert("G29\nG00 Z200\nG01 Z-10\n", s).result.status, 0);
    EXPECT_EQ(convert("G29 F0\nG01 X5\n", s).result.status, 0);
}

TEST(milpost_convert, work_area_is_checked_against_the_extent) {
    milpost::settings s;
    s.area_w = 3000;  // 3 x 2 mm
    s.area_h = 2000;
    EXPECT_EQ(convert("G29 F10\nG00 X-100 Y-50\nG01 X200 Y150\n", s).result.status, 0);  // exactly 3 x 2
    auto r = convert("G29 F10\nG00 X-100 Y-50\nG01 X200 Y151\n", s);
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.message,
              "the extent of m.mil, 3 x 2.01 mm (X -1..2, Y -0.5..1.51), does not fit the work area of 3 x 2 mm");
    // The start at the origin counts.
    EXPECT_EQ(convert("G29 F10\nG00 X400 Y100\nG01 X500 Y100\n", s).result.status, 1);
}

TEST(milpost_decimals, are_exact_without_trailing_zeros) {
    struct {
        int64_t v;
        const char* hundredths;
        const char* thousandths;
    } cases[] = {{0, "0", "0"},           {40, "0.4", "0.04"},       {-10, "-0.1", "-0.01"},
                 {1200, "12", "1.2"},     {5, "0.05", "0.005"},      {-123456, "-1234.56", "-123.456"},
                 {100000, "1000", "100"}, {999999999999999, "9999999999999.99", "999999999999.999"},
                 {-999999999999999, "-9999999999999.99", "-999999999999.999"}};
    for (const auto& c : cases) {
        char b[40];
        EXPECT_EQ(std::string(b, milpost::put_hundredths(b, c.v)), c.hundredths) << c.v;
        EXPECT_EQ(milpost::thousandths_text(c.v), c.thousandths) << c.v;
    }
}

TEST(milpost_comment, replaces_what_a_comment_cannot_hold_and_fits_the_line) {
    EXPECT_EQ(milpost::source_comment("a(b)c;d\x01\xe9.mil", milpost::dialect::grbl),
              "(milpost for GRBL: a_b_c_d__.mil)");
    std::string longname = std::string(200, 'd') + "/picture.mil";
    std::string c = milpost::source_comment(longname, milpost::dialect::linuxcnc);
    EXPECT_EQ(c.size(), 79u);
    EXPECT_EQ(c.substr(0, 26), "(milpost for LinuxCNC: ...");
    std::string tail = "d/picture.mil)";
    EXPECT_EQ(c.substr(c.size() - tail.size()), tail);
}

// Every line fits GRBL's buffer, even with the longest numbers the reader
// takes and the longest comment.
TEST(milpost_convert, every_line_has_at_most_79_characters) {
    milpost::settings s = with(milpost::dialect::mach3);
    s.feed = 59999999;
    s.plunge = 59999998;
    s.spindle = 999999999;
    s.dwell = 3599999;
    std::string big = "-999999999999999";
    auto c = convert("G29\nG01 X" + big + " Y" + big + " Z" + big + "\nG01 Z-999999999999998\n", s,
                     std::string(300, 'n'));
    ASSERT_EQ(c.result.status, 0) << c.result.message;
    size_t start = 0, longest = 0;
    for (size_t i = 0; i < c.text.size(); ++i)
        if (c.text[i] == '\n') {
            longest = std::max(longest, i - start - 1);  // without the CR
            start = i + 1;
        }
    EXPECT_LE(longest, 79u);
    EXPECT_NE(c.text.find("G1 X-9999999999999.99 Y-9999999999999.99 Z-9999999999999.99 F59999.999"),
              std::string::npos);
}

// The summary is that of the program written: its time includes the lift,
// the spindle's stop and start and the dwell.
TEST(milpost_summary, counts_what_is_written) {
    milpost::settings s;
    s.spindle = 1000000;
    s.dwell = 3000;
    auto c = convert("G29 F100\nG00 Z200\nG00 Z0\nG01 Z-10\n", s);
    EXPECT_EQ(c.summary.substr(0, c.summary.find('\n')), "moves: 3 rapid, 0 feed, 1 plunge");
    EXPECT_NE(c.summary.find("depths: 0.10\ntime: 0:00:03\n"), std::string::npos) << c.summary;
}

}  // namespace
