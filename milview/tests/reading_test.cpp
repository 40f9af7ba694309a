// milview reads its program once: from a pipe as from a file, with the
// drawing on standard output when asked, and endless inputs end at the
// reader's limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

const char* program =
    "G29 F100\r\nG00 Z200\r\nX100 Y0\r\nG00 Z0\r\nG01 Z-10\r\nX100 Y100\r\nX0 Y100\r\nG00 Z2000\r\nG00 X0 Y0\r\n";

testkit::run_result milview(const testkit::scratch_dir& d, std::vector<std::string> args,
                            const std::string& input = "") {
    return testkit::run(testkit::bin("milview"), d.path(), input, {std::move(args), {}, -1});
}

TEST(milview_reading, program_from_a_pipe_draws_as_the_file_does) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", program);
    auto from_file = milview(d, {"m.mil", "file.png"});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    auto from_pipe = milview(d, {"-", "pipe.png"}, program);
    ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_EQ(from_pipe.out, from_file.out);
    EXPECT_EQ(read_file(d / "pipe.png"), read_file(d / "file.png"));
    // A named pipe is read once too (here the shell's /dev/stdin).
    auto named = milview(d, {"/dev/stdin", "named.svg"}, program);
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(read_file(d / "named.svg").find("<path class=\"cut\""), std::string::npos);
}

TEST(milview_reading, dash_as_out_writes_the_drawing_to_standard_output) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", program);
    auto r = milview(d, {"m.mil", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    milview(d, {"m.mil", "m.svg"});
    EXPECT_EQ(r.out, read_file(d / "m.svg"));
    EXPECT_EQ(r.err.rfind("moves: 5 rapid, 2 feed, 1 plunge\n", 0), 0u);
    EXPECT_NE(r.err.find("\ntime: "), std::string::npos);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"m.mil", "m.svg"}));
}

TEST(milview_reading, standard_input_needs_an_out) {
    testkit::scratch_dir d;
    auto r = milview(d, {"-"}, program);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(d.files().empty());
}

// /dev/zero has no line end: the first line passes the line limit at once.
TEST(milview_reading, endless_input_ends_at_the_line_limit_with_status_1) {
    testkit::scratch_dir d;
    auto r = milview(d, {"/dev/zero", "z.svg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "milview: cannot read /dev/zero: line 1 is longer than 4096 bytes\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(d.files().empty());
}

// The conversion for a today's controller is read as well: the same cut
// length and extent as its source.
TEST(milview_reading, conversion_for_todays_controllers_gives_the_same_figures) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", program);
    write_file(d / "m.nc",
               "(m.mil)\nG21 G90 G94 G17\nG0 Z2\nG0 Z2\nX1 Y0\nG0 Z0\nG1 Z-0.1 F60\nX1 Y1\nX0 Y1\n"
               "G0 Z20\nG0 X0 Y0\nM30\n");
    auto source = milview(d, {"m.mil", "a.svg"});
    auto conversion = milview(d, {"m.nc", "b.svg"});
    ASSERT_EQ(conversion.status, 0) << conversion.err;
    EXPECT_EQ(conversion.err, "");
    auto line = [](const std::string& s, int n) {
        size_t at = 0;
        for (int i = 0; i < n; ++i) at = s.find('\n', at) + 1;
        return s.substr(at, s.find('\n', at) - at);
    };
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(line(conversion.out, i), line(source.out, i)) << i;
    EXPECT_EQ(line(conversion.out, 0), "moves: 6 rapid, 2 feed, 1 plunge");
}

}  // namespace
