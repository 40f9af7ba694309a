// The interactive page as milview writes it: one file that needs nothing
// else, bounded in size, refused above the stated limits. What it shows is
// checked in a real browser (tests/node).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

testkit::run_result milview(const testkit::scratch_dir& d, std::vector<std::string> args, const std::string& in = "") {
    return testkit::run(testkit::bin("milview"), d.path(), in, {std::move(args), {}, -1});
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

struct page_case {
    const char* name;
    std::string (*program)();
};

void PrintTo(const page_case& c, std::ostream* os) { *os << c.name; }

// The most moves for its bytes: a move on every line of three bytes.
std::string dense() {
    std::string s;
    for (int i = 0; i < 800000; ++i) s += i % 2 ? "X0\n" : "X1\n";
    return s;
}

// The longest moves for their bytes: a digit of an inch on each axis.
std::string dense_inches() {
    std::string s = "G20\n";
    for (int i = 0; i < 300000; ++i) s += i % 2 ? "X0Y0Z0\n" : "X9Y9Z9\n";
    return s;
}

// The tool set's own: a grid of short strokes.
std::string strokes() {
    std::string s = "G29 F100\r\n";
    for (int i = 0; i < 40000; ++i) {
        std::string x = std::to_string(i % 200 * 50), y = std::to_string(i / 200 * 50);
        s += "G00 Z200\r\nX" + x + " Y" + y + "\r\nG00 Z0\r\nG01 Z-" + std::to_string(10 + i % 3 * 10) + "\r\nX" +
             std::to_string(i % 200 * 50 + 30) + " Y" + y + "\r\n";
    }
    return s;
}

// Today's G-code: decimals, comments, line numbers.
std::string today() {
    std::string s = "%\n(a converted job)\nG21 G90 G94\nF600\nM3 S10000\n";
    for (int i = 0; i < 30000; ++i) {
        s += 'N';
        s += std::to_string(i);
        s += " G1 X";
        s += std::to_string(i % 100);
        s += ".25 Y";
        s += std::to_string(i / 100);
        s += ".5 Z-0.1 ; cut\n";
    }
    return s + "M5\nM30\n%\n";
}

class milview_page : public ::testing::TestWithParam<page_case> {};

TEST_P(milview_page, needs_nothing_else_and_stays_within_three_times_the_program_and_2_mb) {
    testkit::scratch_dir d;
    std::string program = GetParam().program();
    write_file(d / "m.nc", program);
    write_file(d / "empty.nc", "");
    ASSERT_EQ(milview(d, {"--html", "empty.html", "empty.nc"}).status, 0);
    auto r = milview(d, {"--html", "m.html", "m.nc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(d.files(), (std::vector<std::string>{"empty.html", "empty.nc", "m.html", "m.nc"}))
        << "the page alone, no drawing";
    std::string page = read_file(d / "m.html");
    // Three bytes a byte of program, over what every page holds.
    size_t every = read_file(d / "empty.html").size();
    EXPECT_LE(every, 2u << 20);
    EXPECT_LE(page.size(), 3 * program.size() + every);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    std::string text = lower(page);
    for (const char* outside : {"src=", "href=", "url(", "@import", "http:", "https:", "<link", "fetch("})
        EXPECT_EQ(text.find(outside), std::string::npos) << outside;
    // The summary, as printed, is on the page.
    std::string first = r.out.substr(0, r.out.find('\n'));
    EXPECT_NE(page.find("<pre id=\"summary\">" + first), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(programs, milview_page,
                         ::testing::Values(page_case{"a_move_every_three_bytes", dense},
                                           page_case{"long_moves_in_few_bytes", dense_inches},
                                           page_case{"strokes_of_the_tool_set", strokes},
                                           page_case{"todays_g_code", today}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(milview_page, is_made_from_a_program_on_standard_input) {
    testkit::scratch_dir d;
    std::string program = "G00 Z0\nG01 Z-10\nG01 X1000 Y500\nG00 Z200\n";
    auto r = milview(d, {"-", "--html", "p.html"}, program);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string page = read_file(d / "p.html");
    EXPECT_NE(page.find("moves: 2 rapid, 1 feed, 1 plunge"), std::string::npos);
    // The lines, for the page to show beside each move.
    EXPECT_NE(page.find(">G00 Z0\nG01 Z-10\nG01 X1000 Y500\nG00 Z200\n</script>"), std::string::npos);
}

TEST(milview_page, a_program_above_the_stated_size_is_refused_and_no_page_is_left) {
    testkit::scratch_dir d;
    // 257 MB of nothing, without writing them: a sparse file.
    std::string big = d / "big.mil";
    write_file(big, "G00 Z0\n");
    ASSERT_EQ(truncate(big.c_str(), (257LL << 20)), 0);
    auto r = milview(d, {"big.mil", "--html", "big.html"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("milview: big.mil is too large for a page (more than 268435456 bytes)"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(d.files(), std::vector<std::string>{"big.mil"});
}

}  // namespace
