// milview's command line: names, formats, statuses and what it leaves on
// failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

const char* program = "G29\r\nG00 Z200\r\nX100 Y0\r\nG00 Z0\r\nG01 Z-10\r\nX100 Y100\r\nG00 Z2000\r\nG00 X0 Y0\r\n";

testkit::run_result milview(const testkit::scratch_dir& d, std::vector<std::string> args, long limit = -1) {
    return testkit::run(testkit::bin("milview"), d.path(), "", {std::move(args), {}, limit});
}

bool is_png(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }
bool is_svg(const std::string& bytes) { return bytes.find("<svg ") != std::string::npos; }

struct naming_case {
    const char* name;
    std::string input;                 // written in the scratch directory
    std::vector<std::string> args;
    std::string output;                // expected drawing
    bool png;
};

void PrintTo(const naming_case& c, std::ostream* os) { *os << c.name; }

// Every file below `dir`, by its path from there, sorted.
std::vector<std::string> all_files(const std::string& dir) {
    std::vector<std::string> r;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory()) r.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(r.begin(), r.end());
    return r;
}

class milview_naming : public ::testing::TestWithParam<naming_case> {};

TEST_P(milview_naming, writes_the_drawing_under_the_expected_name) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    mkdir((d / "sub").c_str(), 0777);
    write_file(d / c.input, program);
    auto r = milview(d, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bytes = read_file(d / c.output);
    EXPECT_TRUE(c.png ? is_png(bytes) : is_svg(bytes)) << c.output;
    std::vector<std::string> expected{c.input, c.output};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all_files(d.path()), expected) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    names, milview_naming,
    ::testing::Values(naming_case{"mil_becomes_svg", "top.mil", {"top.mil"}, "top.svg", false},
                      naming_case{"other_names_get_svg_appended", "top.nc", {"top.nc"}, "top.nc.svg", false},
                      naming_case{"upper_case_mil_is_another_name", "TOP.MIL", {"TOP.MIL"}, "TOP.MIL.svg", false},
                      naming_case{"beside_the_program_in_its_folder", "sub/m.mil", {"sub/m.mil"}, "sub/m.svg", false},
                      naming_case{"png_by_its_ending", "m.mil", {"m.mil", "m.png"}, "m.png", true},
                      naming_case{"any_other_ending_is_svg", "m.mil", {"m.mil", "m.pic"}, "m.pic", false},
                      naming_case{"name_after_double_dash", "-m.mil", {"--", "-m.mil"}, "-m.svg", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(milview_command_line, prints_the_summary_on_standard_output) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", program);
    auto r = milview(d, {"m.mil", "m.png"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "moves: 5 rapid, 1 feed, 1 plunge\n"
              "cut length: 1.00 mm\n"
              "travel length: 2.41 mm\n"
              "extent: X 0.00..1.00 mm, Y 0.00..1.00 mm\n"
              "depths: 0.10\n"
              "time: unknown, the program gives no feed\n");
    EXPECT_EQ(r.err, "");
}

TEST(milview_command_line, help_explains_the_tool) {
    testkit::scratch_dir d;
    auto r = milview(d, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: milview FILE.mil [OUT]\n", 0), 0u);
    EXPECT_NE(r.out.find(".png"), std::string::npos);
    EXPECT_TRUE(d.files().empty());
}

struct wrong_case {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const wrong_case& c, std::ostream* os) { *os << c.name; }

class milview_wrong_command_line : public ::testing::TestWithParam<wrong_case> {};

TEST_P(milview_wrong_command_line, is_status_2_and_writes_nothing) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", program);
    auto r = milview(d, GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("milview: "), std::string::npos);
    EXPECT_EQ(d.files(), std::vector<std::string>{"m.mil"});
    EXPECT_EQ(read_file(d / "m.mil"), program);
}

INSTANTIATE_TEST_SUITE_P(
    args, milview_wrong_command_line,
    ::testing::Values(wrong_case{"no_arguments", {}}, wrong_case{"three_names", {"m.mil", "a.svg", "b.svg"}},
                      wrong_case{"unknown_option", {"-x", "m.mil"}},
                      wrong_case{"drawing_over_its_own_program", {"m.mil", "m.mil"}},
                      wrong_case{"drawing_over_its_own_program_by_another_path", {"m.mil", "./m.mil"}},
                      wrong_case{"page_over_its_own_program", {"m.mil", "--html", "m.mil"}},
                      wrong_case{"page_and_a_drawing_at_once", {"m.mil", "m.svg", "--html", "m.html"}},
                      wrong_case{"page_without_a_name", {"m.mil", "--html"}},
                      wrong_case{"tool_width_not_a_number", {"m.mil", "--tool-mm", "wide"}},
                      wrong_case{"tool_width_zero", {"--tool-mm=0", "m.mil"}},
                      wrong_case{"tool_width_with_trailing_text", {"m.mil", "--tool-mm", "3mm"}},
                      wrong_case{"tool_width_missing", {"m.mil", "--tool-mm"}},
                      wrong_case{"feed_negative", {"m.mil", "--feed", "-5"}},
                      wrong_case{"rapid_not_a_number", {"m.mil", "--rapid=fast"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(milview_command_line, missing_program_is_status_1) {
    testkit::scratch_dir d;
    auto r = milview(d, {"none.mil"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none.mil"), std::string::npos);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(d.files().empty());
}

TEST(milview_command_line, unreadable_program_is_status_1) {
    testkit::scratch_dir d;
    mkdir((d / "dir.mil").c_str(), 0777);
    auto r = milview(d, {"dir.mil", "out.svg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(testkit::exists(d / "out.svg"));
}

TEST(milview_command_line, output_in_a_missing_folder_is_status_1) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", program);
    auto r = milview(d, {"m.mil", "no/such/m.svg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/such/m.svg"), std::string::npos);
    EXPECT_EQ(r.out, "");
}

// A drawing that cannot be written whole leaves no short file and no
// temporary file, and an older drawing stays as it was.
TEST(milview_command_line, failed_write_leaves_no_short_file) {
    for (std::string out : {"m.svg", "m.png", "m.html"}) {
        testkit::scratch_dir d;
        write_file(d / "m.mil", program);
        write_file(d / out, "old");
        auto r = milview(d, out == "m.html" ? std::vector<std::string>{"m.mil", "--html", out}
                                            : std::vector<std::string>{"m.mil", out},
                         100);
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_NE(r.err.find(out), std::string::npos);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(d / out), "old");
        EXPECT_EQ(d.files().size(), 2u) << out;
    }
}

TEST(milview_command_line, bad_lines_are_reported_with_their_numbers_and_the_drawing_goes_on) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", "G00 Z200\r\nG02 X5 Y5\r\nX100 Y0\r\nM30\r\n");
    auto r = milview(d, {"m.mil"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "milview: m.mil:2: cannot read \"G02 X5 Y5\"\n"
              "milview: m.mil:4: cannot read \"M30\"\n");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "moves: 2 rapid, 0 feed, 0 plunge");
    EXPECT_TRUE(is_svg(read_file(d / "m.svg")));
}

TEST(milview_command_line, a_flood_of_bad_lines_is_reported_as_a_count_after_the_first_fifty) {
    testkit::scratch_dir d;
    std::string junk;
    for (int i = 0; i < 70; ++i) junk += "junk\n";
    write_file(d / "m.mil", junk);
    auto r = milview(d, {"m.mil"});
    EXPECT_EQ(r.status, 0);
    size_t lines = 0;
    for (char c : r.err) lines += c == '\n';
    EXPECT_EQ(lines, 51u);
    EXPECT_NE(r.err.find("m.mil:50: cannot read \"junk\""), std::string::npos);
    EXPECT_NE(r.err.find("milview: m.mil: 20 more lines could not be read\n"), std::string::npos);
}

// The time is estimated at the program's feeds unless --feed gives one, and
// rapid moves at --rapid: 600 mm cut at 600 mm/min is a minute, 600 mm back
// at 1000 mm/min 36 s, at 6000 mm/min 6 s (with a little for accelerating).
struct timing_case {
    const char* name;
    std::vector<std::string> options;
    const char* time;
};

void PrintTo(const timing_case& c, std::ostream* os) { *os << c.name; }

class milview_timing : public ::testing::TestWithParam<timing_case> {};

TEST_P(milview_timing, follows_the_feeds_given) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", "G00 Z0\r\nG01 Z-10\r\nG01 X60000 Y0\r\nG00 Z0\r\nG00 X0 Y0\r\n");
    auto args = GetParam().options;
    args.insert(args.begin(), {"m.mil", "m.svg"});
    auto r = milview(d, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.rfind("time:")), GetParam().time);
}

INSTANTIATE_TEST_SUITE_P(
    feeds, milview_timing,
    ::testing::Values(timing_case{"without_a_feed_unknown", {}, "time: unknown, the program gives no feed\n"},
                      timing_case{"at_the_feed_given", {"--feed", "600"}, "time: 0:01:36\n"},
                      timing_case{"and_the_rapid_speed_given", {"--rapid=6000", "--feed=600"}, "time: 0:01:06\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
