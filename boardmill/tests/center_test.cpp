// The post-processor: moving, float scaling, mirroring, dropped repeats,
// the closing lines, the rewrite through the ".swp" file, and its failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boardmill/center.h"
#include "boardmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

const std::string closing = "G00 Z2000\r\nG00 X0 Y0\r\n";

// The post-processor on the raw program "top.mil.tmp" (or names.raw): the
// offsets go in through xd and yd and the ones it returns come back there.
// The exit status, or -1.
int post(int32_t& xd, int32_t& yd, float rate, int32_t mode,
         const boardmill::files::program& names = boardmill::files::top) {
    return fixture::run_pass([&] {
        boardmill::offset r = boardmill::center(names, {xd, yd}, rate, mode);
        xd = r.x;
        yd = r.y;
    });
}

struct center_case {
    const char* name;
    float rate;
    int32_t mode;
    int32_t xd, yd;  // offsets passed in
    std::string in;
    std::string out;         // the program afterwards, without the closing lines
    int32_t xd_out, yd_out;  // offsets afterwards
};

void PrintTo(const center_case& c, std::ostream* os) { *os << c.name; }

class post_processor : public ::testing::TestWithParam<center_case> {};

TEST_P(post_processor, rewrites_the_program) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    testkit::write_file(d / "top.mil.tmp", c.in);
    int32_t xd = c.xd, yd = c.yd;
    EXPECT_EQ(post(xd, yd, c.rate, c.mode), -1);
    EXPECT_EQ(plat::fake_stdout(), "");
    EXPECT_EQ(testkit::read_file(d / "top.mil"), c.out + closing);
    EXPECT_EQ(xd, c.xd_out);
    EXPECT_EQ(yd, c.yd_out);
    EXPECT_EQ(d.files(), std::vector<std::string>{"top.mil"});
}

const std::string worked_in =
    "G29\r\nG00 Z200\r\nG00 X20 Y20\r\nG00 Z0\r\nG01 Z-10\r\nG01 X120 Y20\r\nG01 X120 Y61\r\n";
const std::string worked_out =
    "G29\r\nG00 Z200\r\nG00 X-127 Y-50\r\nG00 Z0\r\nG01 Z-10\r\nG01 X127 Y-50\r\nG01 X127 Y53\r\n";

INSTANTIATE_TEST_SUITE_P(
    programs, post_processor,
    ::testing::Values(
        // 2.54 is a float: 50 and 100 round up to 127 and 254 in single
        // precision, where double products would truncate to 126 and 253.
        center_case{"rate_1_scaling", 1.0f, 1, 0, 0,
                    "G01 X1 Y0\r\nG01 X3 Y0\r\nG01 X50 Y0\r\nG01 X100 Y0\r\nG01 X-100 Y0\r\n",
                    "G01 X2 Y0\r\nG01 X7 Y0\r\nG01 X127 Y0\r\nG01 X254 Y0\r\nG01 X-254 Y0\r\n", 0, 0},
        center_case{"rate_2", 2.0f, 1, 0, 0, "G01 X10 Y10\r\n", "G01 X50 Y50\r\n", 0, 0},
        center_case{"negative_rate", -1.0f, 1, 0, 0, "G01 X10 Y-3\r\n", "G01 X-25 Y7\r\n", 0, 0},
        center_case{"mode_2_mirrors_after_scaling", 1.0f, 2, 0, 0, "G01 X100 Y100\r\n", "G01 X254 Y-254\r\n", 0, 0},
        center_case{"modes_1_and_2_subtract_the_offsets", 1.0f, 2, 10, -10, "G00 X110 Y90\r\n", "G00 X254 Y-254\r\n",
                    10, -10},
        center_case{"other_modes_behave_as_mode_1", 1.0f, 7, 10, 20, "G00 X110 Y120\r\n", "G00 X254 Y254\r\n", 10, 20},
        center_case{"mode_0_worked_example", 1.0f, 0, 0, 0, worked_in, worked_out, 70, 40},
        center_case{"mode_0_adds_the_centre_to_the_offsets", 1.0f, 0, 980, -1980, worked_in, worked_out, 1050, -1940},
        center_case{"mode_0_centre_rounds_toward_zero", 1.0f, 0, 0, 0, "G00 X-3 Y-4\r\nG00 X0 Y1\r\n",
                    "G00 X-5 Y-7\r\nG00 X2 Y5\r\n", -1, -1},
        center_case{"mode_0_without_coordinates_keeps_the_offsets", 1.0f, 0, 5, 6, "G29\r\n", "G29\r\n", 5, 6},
        center_case{"empty_program_gets_the_closing_lines", 1.0f, 0, 0, 0, "", "", 0, 0},
        center_case{"repeat_dropped_across_other_lines_and_words", 1.0f, 1, 0, 0,
                    "G00 X5 Y5\r\nG00 Z200\r\nG01 X5 Y5\r\nG01 X6 Y5\r\n", "G00 X12 Y12\r\nG00 Z200\r\nG01 X15 Y12\r\n",
                    0, 0},
        center_case{"repeat_after_scaling_dropped", 0.1f, 1, 0, 0, "G01 X1 Y1\r\nG01 X2 Y2\r\nG01 X5 Y5\r\n",
                    "G01 X0 Y0\r\nG01 X1 Y1\r\n", 0, 0},
        center_case{"lines_without_coordinates_unchanged", 1.0f, 1, 0, 0, "G29\r\nG00 Z200\r\nG00 Z0\r\nG01 Z-10\r\n",
                    "G29\r\nG00 Z200\r\nG00 Z0\r\nG01 Z-10\r\n", 0, 0},
        // values2 cuts the line behind the X value; without a Y the cut
        // line is what is written.
        center_case{"x_without_y_is_written_cut", 1.0f, 1, 0, 0, "G01 X5 Z3\r\nG01 X5\r\n", "G01 X5\r\nG01 X5\r\n", 0,
                    0},
        center_case{"only_the_first_word_is_kept", 1.0f, 1, 0, 0, "G01 X1 Y1 F200\r\n", "G01 X2 Y2\r\n", 0, 0},
        center_case{"signs_and_lf_line_ends", 1.0f, 1, 0, 0, "G00 X-12 Y+7\r\n\r\nG00 X1 Y1\n\r\n",
                    "G00 X-30 Y17\r\n\r\nG00 X2 Y2\r\n", 0, 0},
        center_case{"unfinished_last_line_is_dropped", 1.0f, 1, 0, 0, "G29\r\nG01 X5 Y5", "G29\r\n", 0, 0},
        center_case{"near_the_32_bit_limit", 10.0f, 2, 0, 0, "G01 X84000000 Y84000000\r\n",
                    "G01 X2133600000 Y-2133600000\r\n", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(post_processor, writes_through_the_post_file_and_removes_the_raw_program) {
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    namespace files = boardmill::files;
    // A stale file at the post name is replaced; only the program stays.
    for (const files::program& p : {files::top, files::bottom, files::drill}) {
        testkit::write_file(d / p.raw, "G00 X1 Y1\r\n");
        testkit::write_file(d / p.post, "old");
        testkit::write_file(d / p.name, "earlier program\r\n");
        int32_t xd = 0, yd = 0;
        EXPECT_EQ(post(xd, yd, 1.0f, 1, p), -1);
        EXPECT_EQ(testkit::read_file(d / p.name), "G00 X2 Y2\r\n" + closing);
        EXPECT_EQ(d.files(), std::vector<std::string>{p.name});
        std::remove((d / p.name).c_str());
    }
}

struct too_large_case {
    const char* name;
    float rate;
    int32_t mode;
    int32_t xd, yd;
    std::string in;
};

void PrintTo(const too_large_case& c, std::ostream* os) { *os << c.name; }

class coordinate_limits : public ::testing::TestWithParam<too_large_case> {};

TEST_P(coordinate_limits, end_with_status_5_and_keep_the_earlier_program) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    testkit::write_file(d / "top.mil.tmp", c.in);
    testkit::write_file(d / "drill.mil", "finished before\r\n");
    int32_t xd = c.xd, yd = c.yd;
    EXPECT_EQ(post(xd, yd, c.rate, c.mode), 5);
    EXPECT_EQ(plat::fake_stdout(), "\r\nTul nagy koordinata!\r\n");
    EXPECT_EQ(d.files(), std::vector<std::string>{"drill.mil"});
    // An earlier top program is not touched by the failed rewrite.
    testkit::write_file(d / "top.mil.tmp", c.in);
    testkit::write_file(d / "top.mil", "earlier\r\n");
    xd = c.xd;
    yd = c.yd;
    EXPECT_EQ(post(xd, yd, c.rate, c.mode), 5);
    EXPECT_EQ(testkit::read_file(d / "top.mil"), "earlier\r\n");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"drill.mil", "top.mil"}));
}

INSTANTIATE_TEST_SUITE_P(
    values, coordinate_limits,
    ::testing::Values(
        too_large_case{"coordinate_moved_by_the_offset", 1.0f, 1, 2147483000, 0, "G01 X-1000 Y0\r\n"},
        too_large_case{"y_moved_by_the_offset", 1.0f, 2, 0, -2147483000, "G01 X0 Y1000\r\n"},
        too_large_case{"scaled_value_past_the_range", 10.0f, 1, 0, 0, "G01 X84546913 Y0\r\n"},
        // -845466017 scales to exactly -2^31, which mode 2 could not negate.
        too_large_case{"scaled_value_of_minus_2_to_the_31", 1.0f, 1, 0, 0, "G01 X0 Y-845466017\r\n"},
        too_large_case{"sum_of_the_extremes", 1.0f, 0, 0, 0, "G01 X2147483647 Y0\r\nG01 X1 Y0\r\n"},
        too_large_case{"centre_plus_the_offset", 0.0f, 0, 2147483000, 0, "G01 X1000 Y0\r\nG01 X3000 Y0\r\n"},
        too_large_case{"number_past_32_bits_sticks_at_the_limit", 1.0f, 1, -1, 0, "G01 X99999999999 Y0\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct file_failure {
    const char* name;
    bool no_program;
    const char* swp_target;  // "dir": a directory stands there; "limit": its writes fail
    const char* message;
};

void PrintTo(const file_failure& c, std::ostream* os) { *os << c.name; }

const char* const not_opened = "\r\nA cel file nem megnyithato!\r\n";
const char* const not_written = "\r\nA cel file nem megnyithato!\r\n";

class post_processor_files : public ::testing::TestWithParam<file_failure> {};

TEST_P(post_processor_files, end_with_status_3_and_leave_nothing_half_done) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    if (!c.no_program) testkit::write_file(d / "top.mil.tmp", "G29\r\nG00 X1 Y1\r\n");
    bool limit = false;
    if (c.swp_target && std::string(c.swp_target) == "dir") {
        ASSERT_EQ(mkdir((d / "top.swp").c_str(), 0755), 0);
    } else if (c.swp_target) {
        limit = true;
    }
    int32_t xd = 0, yd = 0;
    // A file-size limit makes the writes of "top.swp" fail part-way.
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    if (limit) {
        struct rlimit small = old_limit;
        small.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    int status = post(xd, yd, 1.0f, 0);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(plat::fake_stdout(), c.message);
    struct stat st;
    EXPECT_NE(lstat((d / "top.mil").c_str(), &st), 0);
    EXPECT_NE(lstat((d / "top.mil.tmp").c_str(), &st), 0);
    EXPECT_EQ(lstat((d / "top.swp").c_str(), &st) == 0, std::string(c.name) == "swp_cannot_be_made");
}

INSTANTIATE_TEST_SUITE_P(files, post_processor_files,
                         ::testing::Values(file_failure{"no_program", true, nullptr, not_opened},
                                           file_failure{"swp_cannot_be_made", false, "dir", not_opened},
                                           file_failure{"swp_cannot_be_written", false, "limit", not_written}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(post_processor, a_stale_link_at_the_temporary_name_is_not_written_through) {
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    testkit::write_file(d / "top.mil.tmp", "G29\r\nG01 X10 Y10\r\n");
    testkit::write_file(d / "other.txt", "keep\n");
    ASSERT_EQ(symlink("other.txt", (d / "top.swp").c_str()), 0);
    int32_t xd = 0, yd = 0;
    EXPECT_EQ(post(xd, yd, 1.0f, 1), -1);
    EXPECT_EQ(testkit::read_file(d / "other.txt"), "keep\n");
    EXPECT_EQ(testkit::read_file(d / "top.mil"), "G29\r\nG01 X25 Y25\r\nG00 Z2000\r\nG00 X0 Y0\r\n");
}

// A program name that is a link: the file it leads to is replaced and the
// link stays; a device behind it is written into, never replaced.
TEST(post_processor, a_link_at_the_program_name_is_followed) {
    testkit::scratch_dir d;
    testkit::in_dir in(d.path());
    ::mkdir((d / "keep").c_str(), 0755);
    testkit::write_file(d / "keep/board.mil", "earlier\r\n");
    ASSERT_EQ(symlink("keep/board.mil", (d / "top.mil").c_str()), 0);
    testkit::write_file(d / "top.mil.tmp", "G01 X10 Y10\r\n");
    int32_t xd = 0, yd = 0;
    EXPECT_EQ(post(xd, yd, 1.0f, 1), -1);
    struct stat st;
    ASSERT_EQ(lstat((d / "top.mil").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testkit::read_file(d / "keep/board.mil"), "G01 X25 Y25\r\n" + closing);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"keep", "top.mil"}));

    std::remove((d / "top.mil").c_str());
    ASSERT_EQ(symlink("/dev/null", (d / "top.mil").c_str()), 0);
    testkit::write_file(d / "top.mil.tmp", "G01 X10 Y10\r\n");
    EXPECT_EQ(post(xd, yd, 1.0f, 1), -1);
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(d.files(), (std::vector<std::string>{"keep", "top.mil"}));
}

// The raw program's lines kept in memory give the program its file gives,
// in every mode, for the tracer's lines and the drill writer's.
TEST(post_processor, kept_lines_give_what_the_raw_file_gives) {
    using k = boardmill::raw_program::kind;
    const std::vector<boardmill::raw_program::line> lines = {
        {k::start, 0, 0}, {k::lift, 0, 0},    {k::rapid, 20, 19},  {k::lower, 0, 0}, {k::plunge, 10, 0},
        {k::feed, 30, 19}, {k::feed, 30, 19}, {k::feed, -31, 205}, {k::lift, 0, 0},  {k::lift, 0, 0},
        {k::rapid, 7, -3}, {k::plunge, 1000, 0}, {k::feed, 7, -3},  {k::feed, 1000001, -1000002}};
    for (int32_t mode : {0, 1, 2}) {
        for (float rate : {1.0f, -2.5f, 7.3f}) {
            testkit::scratch_dir d;
            testkit::in_dir in(d.path());
            // Read back from its file first, then from the lines kept.
            boardmill::raw_program file, raw;
            auto write = [&](boardmill::raw_program& r) {
                ASSERT_TRUE(r.w.create_new("top.mil.tmp"));
                for (const auto& l : lines) r.put(l.k, l.a, l.b);
                ASSERT_TRUE(r.w.close());
                ASSERT_TRUE(r.kept());
            };
            write(file);
            int32_t xd = 1000, yd = -20;
            ASSERT_EQ(post(xd, yd, rate, mode), -1);
            const std::string from_file = testkit::read_file(d / "top.mil");
            write(raw);
            int32_t mxd = 1000, myd = -20;
            ASSERT_EQ(fixture::run_pass([&] {
                          boardmill::offset r = boardmill::center(boardmill::files::top, {mxd, myd}, rate, mode, &raw);
                          mxd = r.x;
                          myd = r.y;
                      }),
                      -1);
            EXPECT_EQ(testkit::read_file(d / "top.mil"), from_file) << mode << " " << rate;
            EXPECT_EQ(mxd, xd);
            EXPECT_EQ(myd, yd);
            EXPECT_EQ(d.files(), std::vector<std::string>{"top.mil"});
        }
    }
}

}  // namespace
