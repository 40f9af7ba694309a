// The board job on the real program: the order of the layers and passes,
// and what stays behind when a later layer fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "boardmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

const std::string copper_passes = "\r\npass 1 ..\r\npass 2 ..\r\npass 3 ..\r\npass 4 ..\r\npass 5 ..";
const std::string loading = "\r\npass 1 ..";

// A small closed square of pen-down moves from (x, y), side s; the last
// move line never counts.
std::string square(int x, int y, int s) {
    auto pt = [](const char* c, int a, int b) { return std::string(c) + ";PA" + std::to_string(a) + "," + std::to_string(b) + ";\r\n"; };
    return "IN;\r\n" + pt("PU", x, y) + pt("PD", x + s, y) + pt("PD", x + s, y + s) + pt("PD", x, y + s) +
           pt("PD", x, y) + pt("PU", 0, 0);
}

struct job {
    testkit::scratch_dir dir;
    testkit::run_result r;

    // Runs with the three plot names; cut 10, drill depth 100, pen 5, rate 1.
    void run(const std::string& top, const std::string& bottom, const std::string& drill) {
        r = testkit::run(testkit::bin("boardmill"), dir.path(), top + "\n" + bottom + "\n" + drill + "\n10\n100\n5\n1\n");
    }
    void put(const std::string& name, const std::string& bytes) { testkit::write_file(dir / name, bytes); }
    std::string get(const std::string& name) const { return testkit::read_file(dir / name); }
    bool has(const std::string& name) const { return testkit::exists(dir / name); }
};

TEST(job_flow, runs_top_bottom_and_drill_layers_in_order_reading_a_shared_plot_afresh) {
    job j;
    j.put("board.plt", square(100, 100, 30));
    j.run("board.plt", "board.plt", "board.plt");
    EXPECT_EQ(j.r.status, 0);
    EXPECT_EQ(j.r.out, copper_passes + copper_passes + loading);
    EXPECT_EQ(j.r.err, "");
    std::vector<std::string> want = {"board.plt",  "bottom.mil",  "drill.mil",   "result.bmp",
                                     "result2.bmp", "result3.bmp", "top.mil",     "trace.swp"};
    EXPECT_EQ(j.dir.files(), want);
}

TEST(job_flow, the_images_left_behind_are_the_bottom_layers) {
    job j;
    j.put("top.plt", square(100, 100, 30));
    j.put("bottom.plt", square(5000, 7000, 100));  // 140 x 140: 160 wide
    j.put("drill.plt", square(1, 1, 1));
    j.run("top.plt", "bottom.plt", "drill.plt");
    ASSERT_EQ(j.r.status, 0);
    for (const char* name : {"result.bmp", "result2.bmp", "result3.bmp"}) {
        std::string img = j.get(name);
        ASSERT_GE(img.size(), 62u) << name;
        EXPECT_EQ(fixture::get32(img, 18), 160u) << name;
        EXPECT_EQ(fixture::get32(img, 22), 141u) << name;
    }
}

struct failing_layer {
    const char* name;
    std::string bottom;  // plot file of the bottom layer; empty: no file
    std::string drill;   // likewise for the drill layer
    int status;
    std::string out_after_top;  // standard output after the top layer's passes
    bool images_of_top;         // the images are still the top layer's
    bool bottom_program;        // "bottom.mil" exists afterwards
};

void PrintTo(const failing_layer& c, std::ostream* os) { *os << c.name; }

class later_layer_failures : public ::testing::TestWithParam<failing_layer> {};

// Each failure ends the job at once; programs and images of the layers
// before it stay as they were written.
TEST_P(later_layer_failures, keep_what_earlier_layers_wrote) {
    const auto& c = GetParam();
    const std::string top = square(500000, 300, 40);

    job ref;  // the top layer alone: its program and images
    ref.put("top.plt", top);
    ref.run("top.plt", "none.plt", "none.plt");
    ASSERT_EQ(ref.r.status, 1);
    ASSERT_EQ(ref.r.out, copper_passes + "\r\nA file nem megnyithato!\r\n");

    job j;
    j.put("top.plt", top);
    if (!c.bottom.empty()) j.put("bottom.plt", c.bottom);
    if (!c.drill.empty()) j.put("drill.plt", c.drill);
    j.run("top.plt", "bottom.plt", "drill.plt");
    EXPECT_EQ(j.r.status, c.status);
    EXPECT_EQ(j.r.out, copper_passes + c.out_after_top);
    EXPECT_EQ(j.get("top.mil"), ref.get("top.mil"));
    if (c.images_of_top) {
        for (const char* name : {"result.bmp", "result2.bmp", "result3.bmp"}) EXPECT_EQ(j.get(name), ref.get(name)) << name;
    }
    EXPECT_EQ(j.has("bottom.mil"), c.bottom_program);
    EXPECT_FALSE(j.has("drill.mil"));
}

const std::string fine = square(10, 10, 20);

INSTANTIATE_TEST_SUITE_P(
    layers, later_layer_failures,
    ::testing::Values(
        failing_layer{"bottom_plot_missing", "", fine, 1, "\r\nA file nem megnyithato!\r\n", true, false},
        failing_layer{"bottom_plot_of_nine_bytes", "PD;PA1,1\r", fine, 2, "\r\nNincs eleg memoria!\r\n", true, false},
        failing_layer{"bottom_plot_without_a_drawing", "IN;\r\nSP1;\r\nPU;PA1,1;\r\n", fine, 1,
                      loading + "\r\npass 2 ..\r\nA file nem tartalmaz rajzot!\r\n", true, false},
        // The top program's centre lies near x = 500000; an offset near the
        // bottom of the 32-bit range puts it out of reach.
        failing_layer{"bottom_offset_out_of_range_after_rebasing",
                      "PU;PA-2147000000,0;\r\nPD;PA-2147000000,10;\r\nPU;PA0,0;\r\n", fine, 5,
                      loading + "\r\npass 2 ..\r\nTul nagy koordinata!\r\n", true, false},
        failing_layer{"bottom_raster_too_large", "PU;PA0,0;\r\nPD;PA300000000,0;\r\nPU;PA0,0;\r\n", fine, 2,
                      loading + "\r\npass 2 ..\r\nNincs eleg memoria!\r\n", true, false},
        failing_layer{"drill_plot_missing", fine, "", 1, copper_passes + "\r\nA file nem megnyithato!\r\n", false, true}));

TEST(job_flow, a_top_plot_too_large_to_raster_ends_before_any_file_is_written) {
    job j;
    j.put("top.plt", "PU;PA0,0;\r\nPD;PA0,500000000;\r\nPU;PA0,0;\r\n");
    j.run("top.plt", "top.plt", "top.plt");
    EXPECT_EQ(j.r.status, 2);
    EXPECT_EQ(j.r.out, loading + "\r\npass 2 ..\r\nNincs eleg memoria!\r\n");
    EXPECT_EQ(j.dir.files(), std::vector<std::string>{"top.plt"});
}

TEST(job_flow, a_plot_name_that_is_a_directory_cannot_be_opened) {
    job j;
    ::mkdir((j.dir / "sub").c_str(), 0755);
    j.run("sub", "sub", "sub");
    EXPECT_EQ(j.r.status, 1);
    EXPECT_EQ(j.r.out, "\r\nA file nem megnyithato!\r\n");
}

}  // namespace
