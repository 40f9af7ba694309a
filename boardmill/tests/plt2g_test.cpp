// The raw drilling program: which points become holes and the exact lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "boardmill/plt2g.h"
#include "platform/console.h"
#include "testkit/testkit.h"

namespace {

using boardmill::rec;

// The raw drilling program of the points.
std::string drill(const std::vector<rec>& recs, int32_t rnum, int32_t dep = 150) {
    testkit::scratch_dir dir;
    testkit::in_dir in(dir.path());
    plat::fake_console("");
    boardmill::plt2g(boardmill::files::drill, recs, rnum, dep);
    EXPECT_EQ(plat::fake_stdout(), "");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"drill.mil.tmp"});
    return testkit::read_file(dir / "drill.mil.tmp");
}

// Points 0..7 with the pen alternating up and down, point i at (10 i, i).
std::vector<rec> alternating(size_t n = 9) {
    std::vector<rec> r;
    for (size_t i = 0; i < n; ++i) r.push_back({static_cast<int32_t>(10 * i), static_cast<int32_t>(i), static_cast<int32_t>(i % 2)});
    return r;
}

TEST(plt2g, uses_the_third_and_fourth_point_of_each_group_of_four) {
    EXPECT_EQ(drill(alternating(), 9),
              "G29\r\n"
              "G00 Z200\r\nG00 Z200\r\nG00 X20 Y2\r\n"
              "G00 Z0\r\nG01 Z-150\r\nG01 X30 Y3\r\n"
              "G00 Z200\r\nG00 Z200\r\nG00 X60 Y6\r\n"
              "G00 Z0\r\nG01 Z-150\r\nG01 X70 Y7\r\n");
}

TEST(plt2g, the_last_counted_point_is_not_used) {
    EXPECT_EQ(drill(alternating(), 8),
              "G29\r\n"
              "G00 Z200\r\nG00 Z200\r\nG00 X20 Y2\r\n"
              "G00 Z0\r\nG01 Z-150\r\nG01 X30 Y3\r\n"
              "G00 Z200\r\nG00 Z200\r\nG00 X60 Y6\r\n");
}

TEST(plt2g, fewer_than_four_counted_records_give_only_the_first_line) {
    for (int32_t rnum : {-1, 0, 1, 2, 3}) EXPECT_EQ(drill(alternating(), rnum), "G29\r\n") << rnum;
}

TEST(plt2g, lifts_once_for_points_up_in_a_row_and_plunges_once_for_points_down) {
    std::vector<rec> r = {{0, 0, 1}, {0, 0, 1}, {5, 6, 0}, {-7, -8, 0}, {0, 0, 0}, {0, 0, 0}, {1, 2, 1}, {3, 4, 2}, {9, 9, 0}};
    EXPECT_EQ(drill(r, 9, 0),
              "G29\r\n"
              "G00 Z200\r\nG00 Z200\r\nG00 X5 Y6\r\nG00 X-7 Y-8\r\n"
              "G00 Z0\r\nG01 Z-0\r\nG01 X1 Y2\r\nG01 X3 Y4\r\n");
}

TEST(plt2g, a_first_hole_with_the_pen_down_follows_the_first_line_directly) {
    std::vector<rec> r = {{0, 0, 0}, {0, 0, 0}, {12, 34, 1}, {12, 34, 2}};
    EXPECT_EQ(drill(r, 4, 1000), "G29\r\nG01 X12 Y34\r\n");
}

TEST(plt2g, replaces_a_stale_raw_program_and_leaves_the_earlier_program) {
    testkit::scratch_dir dir;
    testkit::in_dir in(dir.path());
    testkit::write_file(dir / "drill.mil.tmp", std::string(500, 'x'));
    testkit::write_file(dir / "drill.mil", "earlier\r\n");
    plat::fake_console("");
    boardmill::plt2g(boardmill::files::drill, alternating(), 2, 1);
    EXPECT_EQ(testkit::read_file(dir / "drill.mil.tmp"), "G29\r\n");
    EXPECT_EQ(testkit::read_file(dir / "drill.mil"), "earlier\r\n");
}

TEST(plt2g, a_program_that_cannot_be_created_ends_with_status_3) {
    testkit::scratch_dir dir;
    testkit::in_dir in(dir.path());
    ::mkdir((dir / "drill.mil").c_str(), 0755);
    plat::fake_console("");
    int status = 0;
    try {
        boardmill::plt2g(boardmill::files::drill, alternating(), 9, 1);
    } catch (const plat::exit_request& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 3);
    EXPECT_EQ(plat::fake_stdout(), "\r\nA cel file nem megnyithato!\r\n");
}

// A program cut short by a full disk must not stay behind.
TEST(plt2g, a_failed_write_removes_the_program_and_ends_with_status_3) {
    testkit::scratch_dir dir;
    testkit::in_dir in(dir.path());
    std::string name = dir / "drill.mil.tmp";
    std::vector<rec> many = alternating(200000);
    auto run_limited = [&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        plat::fake_console("");
        int status = 0;
        try {
            boardmill::plt2g(boardmill::files::drill, many, 200000, 1);
        } catch (const plat::exit_request& e) {
            status = e.status;
        }
        _exit(plat::fake_stdout() == "\r\nA cel file nem megnyithato!\r\n" ? status : 99);
    };
    EXPECT_EXIT(run_limited(), ::testing::ExitedWithCode(3), "cannot write drill.mil.tmp: File too large");
    EXPECT_FALSE(testkit::exists(name));
}

}  // namespace
