// picprep's output through pixmill itself: its header check takes it and a
// whole run makes an engraving program of it.
#include <gtest/gtest.h>
#include <png.h>

#include "picprep/tests/fixtures.h"
#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

// An RGBA drawing: a dark disc and a bar on a light, half transparent field.
std::string drawing(uint32_t w, uint32_t h) {
    fixture::png_desc s;
    s.width = w;
    s.height = h;
    s.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            int dx = static_cast<int>(x) - 30, dy = static_cast<int>(y) - 25;
            bool disc = dx * dx + dy * dy < 18 * 18;
            bool bar = x > 60 && x < 90 && y > 10 && y < 20;
            uint32_t v = disc || bar ? 30 : 220;
            s.samples.insert(s.samples.end(), {v, v / 2, v, disc || bar ? 255u : 128u});
        }
    return fixture::png(s);
}

TEST(picprep_with_pixmill, output_runs_through_pixmill_to_an_engraving_program) {
    testkit::scratch_dir d;
    write_file(d / "drawing.png", drawing(100, 50));
    // 20 mm at scale 2: 1000 pixels wide, stored as it is (a multiple of 8).
    testkit::run_options o;
    o.args = {"drawing.png", "picture.bmp", "--width-mm", "20", "--scale", "2"};
    auto r = testkit::run(testkit::bin("picprep"), d.path(), "", o);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bmp = read_file(d / "picture.bmp");
    ASSERT_TRUE(fixture::pixmill_accepts(bmp));

    write_file(d / "config.vct", "N o S F100 C10 S2.00 X200 Y200 \n");
    auto p = testkit::run(testkit::bin("pixmill"), d.path(), "picture.bmp\r\r");
    EXPECT_EQ(p.status, 0) << p.out;
    EXPECT_NE(p.out.find("\nPicture sizes X=1000 Y=500\n"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("Unsupported picture"), std::string::npos);
    ASSERT_TRUE(testkit::exists(d / "m.mil"));
    // The shapes are cut: the tool goes down, and the last X stays inside
    // the 20 mm (2000 units) of the picture.
    const std::string mil = read_file(d / "m.mil");
    EXPECT_NE(mil.find("G01 Z-10"), std::string::npos);
    EXPECT_EQ(mil.find("X2001"), std::string::npos);
}

TEST(picprep_with_pixmill, padded_width_reaches_pixmill_whole) {
    // A 13-pixel-wide picture is stored 16 wide: pixmill drops the pixels
    // of an incomplete last byte, so none of the picture's may lie there.
    testkit::scratch_dir d;
    std::string pgm = "P2 13 2 255\n";
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 13; ++x) pgm += x == 12 ? "0 " : "255 ";
    write_file(d / "edge.pgm", pgm);
    testkit::run_options o;
    o.args = {"edge.pgm", "edge.bmp"};
    ASSERT_EQ(testkit::run(testkit::bin("picprep"), d.path(), "", o).status, 0);
    write_file(d / "config.vct", "N o S F100 C10 S1.00 X200 Y200 \n");
    auto p = testkit::run(testkit::bin("pixmill"), d.path(), "edge.bmp\r\r");
    EXPECT_EQ(p.status, 0) << p.out;
    EXPECT_NE(p.out.find("\nPicture sizes X=16 Y=2\n"), std::string::npos) << p.out;
    // The black column at x = 12 is cut.
    EXPECT_NE(read_file(d / "m.mil").find("X12 "), std::string::npos) << read_file(d / "m.mil");
}

}  // namespace
