// Whole board jobs on the real program: the dialogue answered on standard
// input, three plot files made here, every file it leaves compared byte for
// byte with the result worked out by hand.
//
// The top plot is one pen-down move from (1000, 2000) to (1010, 2000): pass 2
// shifts it to (20, 20)-(30, 20) in a 64 x 41 image (offset 980, 1980), and
// its outline is traced from (21, 19) as one chain with corners at (30, 19),
// (31, 20), (21, 21) and the end (20, 20). The centre of that raw program is
// (25, 20), so the top program's centre is (1005, 2000) in plot units.
//
// The bottom plot is one move from (3000, 500) to (3000, 510): a 64 x 51
// image at offset (2980, 480), re-based to (1005 - 2980, 2000 - 480) =
// (-1975, 1520), traced from (20, 20) with corners at (21, 30) twice (the
// single step before a run closes the pattern twice), (20, 31) and the end
// (19, 21), then mirrored.
//
// The drill plot has two holes, each as three pen-up points and one
// pen-down point: (1100, 2100) and (900, 1950), moved by (1005, 2000).
#include <gtest/gtest.h>

#include "boardmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

using fixture::pixels;
using fixture::span;
using fixture::col;
using fixture::operator+;
using fixture::record;

const std::string keys = "top.plt\rbottom.plt\rdrill.plt\r10\r100\r6\r1\r";
const std::string copper_passes = "\r\npass 1 ..\r\npass 2 ..\r\npass 3 ..\r\npass 4 ..\r\npass 5 ..";

const std::string top_plot = "PU;PA1000,2000;\r\nPD;PA1010,2000;\r\nPU;PA0,0;\r\n";
const std::string bottom_plot = "PU;PA3000,500;\r\nPD;PA3000,510;\r\nPU;PA0,0;\r\n";
const std::string drill_plot =
    "PU;PA1100,2100;\r\nPU;PA1100,2100;\r\nPU;PA1100,2100;\r\nPD;PA1100,2100;\r\n"
    "PU;PA900,1950;\r\nPU;PA900,1950;\r\nPU;PA900,1950;\r\nPD;PA900,1950;\r\nPU;PA0,0;\r\n";

const std::string closing = "G00 Z2000\r\nG00 X0 Y0\r\n";

const std::string top_mil =
    "G29\r\nG00 Z200\r\nG00 X-10 Y-2\r\nG00 Z0\r\nG01 Z-10\r\n"
    "G01 X12 Y-2\r\nG01 X15 Y0\r\nG01 X-10 Y2\r\nG01 X-12 Y0\r\n" +
    closing;

// The images of the top plot after pass 5.
struct images {
    std::string rows, cols, outline;
};

images top_images() {
    pixels r = {{20, 20}, {31, 20}}, c = span(21, 30, 19) + span(21, 30, 21);
    return {fixture::image(64, 41, r), fixture::image(64, 41, c), fixture::image(64, 41, r + c)};
}

images bottom_images() {
    pixels r = col(19, 21, 30) + col(21, 21, 30), c = {{20, 20}, {20, 31}};
    return {fixture::image(64, 51, r), fixture::image(64, 51, c), fixture::image(64, 51, r + c)};
}

void expect_images(const testkit::scratch_dir& d, const images& im) {
    EXPECT_EQ(testkit::read_file(d / "result.bmp"), im.rows);
    EXPECT_EQ(testkit::read_file(d / "result2.bmp"), im.cols);
    EXPECT_EQ(testkit::read_file(d / "result3.bmp"), im.outline);
}

TEST(board_job, three_layers_give_the_three_programs_images_and_trace_swp) {
    testkit::scratch_dir d;
    testkit::write_file(d / "top.plt", top_plot);
    testkit::write_file(d / "bottom.plt", bottom_plot);
    testkit::write_file(d / "drill.plt", drill_plot);
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), keys);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, copper_passes + copper_passes + "\r\npass 1 ..");
    EXPECT_EQ(testkit::read_file(d / "top.mil"), top_mil);
    EXPECT_EQ(testkit::read_file(d / "bottom.mil"),
              "G29\r\nG00 Z200\r\nG00 X5067 Y3810\r\nG00 Z0\r\nG01 Z-10\r\n"
              "G01 X5069 Y3784\r\nG01 X5067 Y3782\r\nG01 X5064 Y3807\r\n" +
                  closing);
    // The feed move onto each hole repeats the rapid move's position and is
    // dropped; the plunge lines stay.
    EXPECT_EQ(testkit::read_file(d / "drill.mil"),
              "G29\r\nG00 Z200\r\nG00 Z200\r\nG00 X241 Y254\r\nG00 Z0\r\nG01 Z-100\r\n"
              "G00 Z200\r\nG00 Z200\r\nG00 X-266 Y-127\r\nG00 Z0\r\nG01 Z-100\r\n" +
                  closing);
    expect_images(d, bottom_images());
    EXPECT_EQ(testkit::read_file(d / "trace.swp"), record(9, 2, 2, 1, 21, 30) + record(9, 2, 2, 5, 21, 30) +
                                                        record(1, 1, 5, 0, 20, 31) + record(9, 2, 6, 5, 19, 21));
    EXPECT_EQ(d.files(), (std::vector<std::string>{"bottom.mil", "bottom.plt", "drill.mil", "drill.plt",
                                                   "result.bmp", "result2.bmp", "result3.bmp", "top.mil", "top.plt",
                                                   "trace.swp"}));
}

TEST(board_job, same_plot_file_for_every_layer) {
    // The bottom layer reads the file afresh: same offset, re-based to the
    // raw program's centre (25, 20), and the program mirrored. As the drill
    // layer it has no hole: only records 0 and 1 are used.
    testkit::scratch_dir d;
    testkit::write_file(d / "top.plt", top_plot);
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), "top.plt\rtop.plt\rtop.plt\r10\r100\r6\r1\r");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testkit::read_file(d / "top.mil"), top_mil);
    EXPECT_EQ(testkit::read_file(d / "bottom.mil"),
              "G29\r\nG00 Z200\r\nG00 X-10 Y2\r\nG00 Z0\r\nG01 Z-10\r\n"
              "G01 X12 Y2\r\nG01 X15 Y0\r\nG01 X-10 Y-2\r\nG01 X-12 Y0\r\n" +
                  closing);
    EXPECT_EQ(testkit::read_file(d / "drill.mil"), "G29\r\n" + closing);
    expect_images(d, top_images());
    EXPECT_EQ(testkit::read_file(d / "trace.swp"), record(9, 1, 0, 1, 30, 19) + record(1, 1, 1, 0, 31, 20) +
                                                        record(9, 2, 4, 3, 21, 21) + record(9, 2, 4, 5, 20, 20));
}

TEST(board_job, bottom_offsets_past_32_bits_end_before_the_bottom_layer_writes) {
    // The bottom offset -2147483000 cannot be re-based on the top centre
    // 1005: the top program and images stay, no bottom program is made.
    testkit::scratch_dir d;
    testkit::write_file(d / "top.plt", top_plot);
    testkit::write_file(d / "bottom.plt", "PU;PA-2147482980,0;\r\nPD;PA-2147482970,0;\r\nPU;PA0,0;\r\n");
    testkit::write_file(d / "drill.plt", drill_plot);
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), keys);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, copper_passes + "\r\npass 1 ..\r\npass 2 ..\r\nTul nagy koordinata!\r\n");
    EXPECT_EQ(testkit::read_file(d / "top.mil"), top_mil);
    expect_images(d, top_images());
    EXPECT_FALSE(testkit::exists(d / "bottom.mil"));
}

TEST(board_job, drill_hole_too_far_out_removes_only_the_drill_program) {
    // 2147483000 - 1005 scaled by 2.54 leaves 32 bits: the drilling program
    // and drill.swp go, the two finished copper programs stay.
    testkit::scratch_dir d;
    testkit::write_file(d / "top.plt", top_plot);
    testkit::write_file(d / "bottom.plt", bottom_plot);
    testkit::write_file(d / "drill.plt",
                        "PU;PA5,5;\r\nPU;PA5,5;\r\nPU;PA2147483000,5;\r\nPD;PA5,5;\r\nPU;PA0,0;\r\n");
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), keys);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, copper_passes + copper_passes + "\r\npass 1 ..\r\nTul nagy koordinata!\r\n");
    EXPECT_EQ(testkit::read_file(d / "top.mil"), top_mil);
    EXPECT_TRUE(testkit::exists(d / "bottom.mil"));
    EXPECT_FALSE(testkit::exists(d / "drill.mil"));
    EXPECT_FALSE(testkit::exists(d / "drill.swp"));
}

TEST(board_job, raster_over_a_gibibyte_ends_after_pass_2) {
    // 300000000 plot units wide and 40 high: 37.5 MB a row, 41 rows.
    testkit::scratch_dir d;
    testkit::write_file(d / "top.plt", "PU;PA0,0;\r\nPD;PA300000000,0;\r\nPU;PA0,0;\r\n");
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), "top.plt\rtop.plt\rtop.plt\r10\r100\r6\r1\r");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\r\npass 1 ..\r\npass 2 ..\r\nNincs eleg memoria!\r\n");
    EXPECT_EQ(d.files(), std::vector<std::string>{"top.plt"});
}

TEST(board_job, image_that_cannot_be_written_ends_with_status_3) {
    testkit::scratch_dir d;
    testkit::write_file(d / "top.plt", top_plot);
    testkit::run_options opt;
    opt.file_size_limit = 300;  // result.bmp needs 62 + 41 x 8 = 390 bytes
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), "top.plt\rtop.plt\rtop.plt\r10\r100\r6\r1\r", opt);
    EXPECT_EQ(r.status, 3);
    // Made but not written: the message says so, and the reason is given.
    EXPECT_EQ(r.out, "\r\npass 1 ..\r\npass 2 ..\r\npass 3 ..\r\nA cel file nem megnyithato!\r\n");
    EXPECT_EQ(r.err, "boardmill: cannot write result.bmp: File too large\n");
    EXPECT_EQ(d.files(), std::vector<std::string>{"top.plt"});
}

}  // namespace
