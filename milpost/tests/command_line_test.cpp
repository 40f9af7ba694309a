// milpost's command line: names, options anywhere, standard output, and
// the refusals, each with its status, its message and nothing left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

const char* program = "G29 F100\r\nG00 Z200\r\nX100 Y0\r\nG00 Z0\r\nG01 Z-10\r\nX100 Y100\r\nG00 Z2000\r\nG00 X0 Y0\r\n";
const char* board = "G29\r\nG00 Z200\r\nG00 X-127 Y-50\r\nG00 Z0\r\nG01 Z-10\r\nG01 X127 Y-50\r\nG00 Z2000\r\n";

testkit::run_result milpost(const testkit::scratch_dir& d, std::vector<std::string> args, long limit = -1) {
    return testkit::run(testkit::bin("milpost"), d.path(), "", {std::move(args), {}, limit});
}

struct naming_case {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    std::string output;
    std::string last_line;  // of the output
};

void PrintTo(const naming_case& c, std::ostream* os) { *os << c.name; }

class milpost_naming : public ::testing::TestWithParam<naming_case> {};

TEST_P(milpost_naming, writes_the_program_under_the_expected_name) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    mkdir((d / "sub").c_str(), 0777);
    write_file(d / c.input, program);
    auto r = milpost(d, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string text = read_file(d / c.output);
    EXPECT_EQ(text.substr(text.rfind('M')), c.last_line);
    auto files = d.files();
    EXPECT_EQ(files.size(), c.input.find('/') == std::string::npos ? 3u : 1u) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    names, milpost_naming,
    ::testing::Values(naming_case{"grbl_by_default", "top.mil", {"top.mil"}, "top.nc", "M30\n"},
                      naming_case{"linuxcnc", "top.mil", {"--dialect", "linuxcnc", "top.mil"}, "top.ngc", "M2\n"},
                      naming_case{"mach3_option_after_the_name", "top.mil", {"top.mil", "--dialect=mach3"}, "top.tap",
                                  "M30\r\n"},
                      naming_case{"mil_in_any_case", "TOP.MIL", {"TOP.MIL"}, "TOP.nc", "M30\n"},
                      naming_case{"other_names_get_it_appended", "top.gcode", {"top.gcode"}, "top.gcode.nc", "M30\n"},
                      naming_case{"beside_the_program_in_its_folder", "sub/m.mil", {"sub/m.mil"}, "sub/m.nc", "M30\n"},
                      naming_case{"out_given", "m.mil", {"m.mil", "job.txt"}, "job.txt", "M30\n"},
                      naming_case{"name_after_double_dash", "-m.mil", {"--", "-m.mil"}, "-m.nc", "M30\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(milpost_command_line, dash_writes_the_program_to_standard_output_and_the_summary_to_standard_error) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", program);
    auto r = milpost(d, {"m.mil", "-", "--spindle", "10000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "(milpost for GRBL: m.mil)");
    EXPECT_EQ(r.out.substr(r.out.size() - 7), "M5\nM30\n");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "moves: 6 rapid, 1 feed, 1 plunge");
    EXPECT_NE(r.err.find("\ntime: 0:00:"), std::string::npos);
    EXPECT_EQ(d.files(), std::vector<std::string>{"m.mil"});
}

// The source is read once: standard input or a pipe converts as the file.
TEST(milpost_command_line, program_from_standard_input_converts_as_the_file) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", program);
    auto from_file = milpost(d, {"m.mil", "file.nc"});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    auto from_pipe = testkit::run(testkit::bin("milpost"), d.path(), program, {{"-", "pipe.nc"}, {}, -1});
    ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_EQ(from_pipe.err, from_file.err);
    std::string a = read_file(d / "file.nc"), b = read_file(d / "pipe.nc");
    EXPECT_EQ(b.substr(0, b.find('\n')), "(milpost for GRBL: standard input)");
    EXPECT_EQ(b.substr(b.find('\n')), a.substr(a.find('\n')));
    auto no_out = testkit::run(testkit::bin("milpost"), d.path(), program, {{"-"}, {}, -1});
    EXPECT_EQ(no_out.status, 2);
}

TEST(milpost_command_line, summary_gives_moves_lengths_extent_depths_and_time) {
    testkit::scratch_dir d;
    write_file(d / "b.mil", board);
    auto r = milpost(d, {"--feed", "60", "b.mil"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "moves: 5 rapid, 1 feed, 1 plunge\n"
              "cut length: 2.54 mm\n"
              "travel length: 1.36 mm\n"
              "extent: X -1.27..1.27 mm, Y -0.50..0.00 mm\n"
              "depths: 0.10\n"
              "time: 0:00:04\n");
}

TEST(milpost_command_line, help_explains_the_tool) {
    testkit::scratch_dir d;
    auto r = milpost(d, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: milpost [options] IN [OUT]\n", 0), 0u);
    for (const char* option : {"--dialect", "--feed", "--plunge", "--spindle", "--dwell", "--approach", "--rapid",
                               "--area", "--accel", "--junction-deviation"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_TRUE(d.files().empty());
}

struct bad_case {
    const char* name;
    std::string input;  // m.mil; none when empty
    std::vector<std::string> args;
    int status;
    std::string message;  // a part of standard error
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

class milpost_bad_input : public ::testing::TestWithParam<bad_case> {};

// Nothing is written, not even a temporary file, and an older program at
// the output's name stays as it was.
TEST_P(milpost_bad_input, is_refused_with_its_status_and_leaves_no_file) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    if (!c.input.empty()) write_file(d / "m.mil", c.input);
    write_file(d / "m.nc", "old");
    auto before = d.files();
    auto r = milpost(d, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("milpost: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(d.files(), before);
    EXPECT_EQ(read_file(d / "m.nc"), "old");
}

INSTANTIATE_TEST_SUITE_P(
    rows, milpost_bad_input,
    ::testing::Values(
        bad_case{"unreadable_line", "G29 F100\r\nG00 Z200\r\nG02 X5 Y5\r\n", {"m.mil"}, 1,
                 "milpost: m.mil:3: cannot read \"G02 X5 Y5\"\n"},
        bad_case{"no_feed", board, {"m.mil"}, 2, "m.mil gives no feed (no \"G29 F\"): give one with --feed"},
        bad_case{"feed_0_in_the_program", "G29 F0\r\nG01 X5\r\n", {"m.mil"}, 2, "give one with --feed"},
        bad_case{"feed_above_60000_in_the_program", "G29 F200000\r\nG01 X5\r\n", {"m.mil"}, 2,
                 "is above 60000 mm/min"},
        bad_case{"feed_0_asked", program, {"m.mil", "--feed", "0"}, 2, "--feed 0: not above 0"},
        bad_case{"feed_above_60000_asked", program, {"m.mil", "--feed", "60000.001"}, 2, "at most 60000 mm/min"},
        bad_case{"plunge_0_asked", program, {"m.mil", "--plunge=0"}, 2, "--plunge 0: not above 0"},
        bad_case{"feed_not_a_number", program, {"m.mil", "--feed", "fast"}, 2, "--feed fast: not a number"},
        bad_case{"negative_approach", program, {"m.mil", "--approach", "-1"}, 2, "--approach -1: not a height"},
        bad_case{"unknown_dialect", program, {"m.mil", "--dialect", "fanuc"}, 2, "not grbl, linuxcnc or mach3"},
        bad_case{"bad_area", program, {"m.mil", "--area", "300"}, 2, "--area 300: not a width and a height"},
        bad_case{"option_without_value", program, {"m.mil", "--spindle"}, 2, "--spindle needs a value"},
        bad_case{"unknown_option", program, {"m.mil", "--fast"}, 2, "unknown option '--fast'"},
        bad_case{"no_names", program, {}, 2, "no program given"},
        bad_case{"three_names", program, {"m.mil", "a.nc", "b.nc"}, 2, "too many names"},
        bad_case{"missing_program", "", {"m.mil"}, 1, "cannot open m.mil: No such file or directory"},
        bad_case{"output_over_its_source", program, {"m.mil", "./m.mil"}, 2, "would replace its source m.mil"},
        bad_case{"output_in_a_missing_folder", program, {"m.mil", "no/m.nc"}, 1,
                 "cannot write no/m.nc: No such file or directory"},
        bad_case{"larger_than_the_work_area", program, {"--area", "0.5x2", "m.mil"}, 1,
                 "the extent of m.mil, 1 x 1 mm (X 0..1, Y 0..1), does not fit the work area of 0.5 x 2 mm"},
        bad_case{"endless_input", "", {"/dev/zero", "m.nc"}, 1,
                 "cannot read /dev/zero: line 1 is longer than 4096 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(milpost_command_line, directory_as_program_is_status_1) {
    testkit::scratch_dir d;
    mkdir((d / "dir.mil").c_str(), 0777);
    auto r = milpost(d, {"dir.mil", "out.nc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dir.mil"), std::string::npos);
    EXPECT_EQ(d.files(), std::vector<std::string>{"dir.mil"});
}

// A program that cannot be written whole leaves nothing at its name; an
// older program there stays as it was.
TEST(milpost_command_line, failed_write_leaves_no_short_file) {
    testkit::scratch_dir d;
    std::string big = "G29 F100\r\n";
    for (int i = 0; i < 2000; ++i) big += "G01 X" + std::to_string(i) + " Y" + std::to_string(i) + "\r\n";
    write_file(d / "m.mil", big);
    write_file(d / "m.nc", "old");
    auto r = milpost(d, {"m.mil"}, 4096);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write m.nc: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(d / "m.nc"), "old");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"m.mil", "m.nc"}));
}

// A link at the output's name keeps pointing at the new program; a device
// is written, never replaced.
TEST(milpost_command_line, link_is_followed_and_a_device_written_directly) {
    testkit::scratch_dir d;
    mkdir((d / "real").c_str(), 0777);
    write_file(d / "m.mil", program);
    write_file(d / "real/job.nc", "old");
    ASSERT_EQ(symlink("real/job.nc", (d / "link.nc").c_str()), 0);
    auto r = milpost(d, {"m.mil", "link.nc"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat((d / "link.nc").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(d / "real/job.nc").rfind("(milpost for GRBL: m.mil)", 0), 0u);
    auto null = milpost(d, {"m.mil", "/dev/null"});
    EXPECT_EQ(null.status, 0) << null.err;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
