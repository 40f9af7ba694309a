// The drawings made by the real program: SVG path elements by kind, PNG size
// and where its ink lies.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "milview/draw.h"
#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

testkit::run_result milview(const testkit::scratch_dir& d, std::vector<std::string> args) {
    return testkit::run(testkit::bin("milview"), d.path(), "", {std::move(args), {}, -1});
}

// Two strokes at the deepest depth (the first of two segments), a hatch
// stroke at a second depth, a plunge without a cut, and the travel between:
// one travel path per gap, joined across Z moves.
const char* strokes =
    "G29 F100\r\n"
    "G00 Z200\r\n"
    "X1000 Y1000\r\n"  // travel 1
    "G00 Z0\r\nG01 Z-50\r\n"
    "X2000 Y1000\r\nX2000 Y2000\r\n"  // cut 1
    "G00 Z200\r\n"
    "X3000 Y1000\r\n"  // travel 2 ...
    "G00 Z100\r\n"
    "X3000 Y500\r\n"  // ... goes on across the Z move
    "G00 Z0\r\nG01 Z-50\r\n"
    "X3000 Y0\r\n"  // cut 2
    "G00 Z200\r\n"
    "X500 Y500\r\n"  // travel 3
    "G00 Z0\r\nG01 Z-50\r\n"  // a stroke of one point: a plunge only
    "G00 Z200\r\n"
    "X500 Y2500\r\n"  // travel 4
    "G00 Z0\r\nG01 Z-20\r\n"
    "X1500 Y2500\r\n"  // hatch 1
    "G00 Z200\r\nG00 Z2000\r\nG00 X0 Y0\r\n";  // travel 5

TEST(milview_svg, holds_one_path_element_per_stroke_of_each_kind) {
    testkit::scratch_dir d;
    write_file(d / "job.mil", strokes);
    auto r = milview(d, {"job.mil"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string svg = read_file(d / "job.svg");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_EQ(count(svg, "<path class=\"cut\""), 2u);
    EXPECT_EQ(count(svg, "<path class=\"hatch\""), 1u);
    EXPECT_EQ(count(svg, "<path class=\"travel\""), 5u);
    EXPECT_EQ(count(svg, "<path class=\"plunge\""), 4u);
    EXPECT_EQ(count(svg, "<path class=\"origin\""), 1u);
    EXPECT_EQ(count(svg, "<path class=\"scale\""), 1u);
    EXPECT_EQ(count(svg, "<rect class=\"extent\""), 1u);
    // Whole numbers of 0.01 mm, Y pointing up: the first cut starts at
    // (1000, 1000) and goes right, then up.
    EXPECT_NE(svg.find("<path class=\"cut\" d=\"M1000 -1000l1000 0 0 -1000\"/>"), std::string::npos);
    // True scale: 30 mm of extent plus margins.
    EXPECT_NE(svg.find("width=\"33mm\""), std::string::npos);
    EXPECT_NE(svg.find(">X 0.00..30.00 mm, Y 0.00..25.00 mm<"), std::string::npos);
}

TEST(milview_svg, after_the_rapid_move_converter_draws_the_same_strokes) {
    testkit::scratch_dir d;
    std::string fed = strokes;
    for (size_t at = fed.find("G00"); at != std::string::npos; at = fed.find("G00", at)) fed[at + 2] = '1';
    write_file(d / "job.mil", fed);
    auto r = milview(d, {"job.mil", "job.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = read_file(d / "job.svg");
    EXPECT_EQ(count(svg, "<path class=\"cut\""), 2u);
    EXPECT_EQ(count(svg, "<path class=\"hatch\""), 1u);
    EXPECT_EQ(count(svg, "<path class=\"travel\""), 5u);
    EXPECT_EQ(count(svg, "<path class=\"plunge\""), 4u);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "moves: 0 rapid, 21 feed, 4 plunge");
}

struct picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    milview::rgb at(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

picture load_png(const std::string& path) {
    picture p;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) {
        ADD_FAILURE() << "not a PNG: " << path;
        return p;
    }
    img.format = PNG_FORMAT_RGB;
    p.width = static_cast<int>(img.width);
    p.height = static_cast<int>(img.height);
    p.rgb.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, p.rgb.data(), 0, nullptr)) ADD_FAILURE() << "bad PNG";
    return p;
}

struct box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int n = 0;
};

box find(const picture& p, milview::rgb c) {
    box b;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y) == c) {
                b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
                ++b.n;
            }
    return b;
}

// A cut along the top of a 200 x 50 mm extent; travel down the right side
// and back along the bottom.
TEST(milview_png, has_1000_pixels_on_the_longer_side_and_ink_along_the_cut) {
    testkit::scratch_dir d;
    write_file(d / "wide.mil",
               "G29\r\nG00 Z200\r\nG00 X0 Y5000\r\nG00 Z0\r\nG01 Z-50\r\nG01 X20000 Y5000\r\n"
               "G00 Z200\r\nG00 X20000 Y0\r\nG00 X0 Y0\r\n");
    auto r = milview(d, {"wide.mil", "wide.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    picture p = load_png(d / "wide.png");
    EXPECT_EQ(p.width, 1000);
    EXPECT_GT(p.height, 250);
    EXPECT_LT(p.height, 400);

    box cut = find(p, milview::colour::cut);
    ASSERT_GT(cut.n, 0);
    EXPECT_LE(cut.y1 - cut.y0, 3) << "the cut is one horizontal line";
    EXPECT_LT(cut.y1, p.height / 3) << "at the top of the drawing";
    EXPECT_LT(cut.x0, 60);
    EXPECT_GT(cut.x1, 940);

    box travel = find(p, milview::colour::travel);
    ASSERT_GT(travel.n, 0);
    EXPECT_GT(travel.y1, cut.y1 + 100) << "the travel runs below the cut";
    EXPECT_GT(travel.x1, 900);

    box plunge = find(p, milview::colour::plunge);
    ASSERT_GT(plunge.n, 0);
    EXPECT_LT(plunge.x1, cut.x0 + 10) << "the plunge at the cut's start";
    EXPECT_LE(std::abs(plunge.y0 - cut.y0), 4);
}

TEST(milview_png, tall_program_has_1000_pixels_on_its_height) {
    testkit::scratch_dir d;
    write_file(d / "tall.mil", "G00 Z0\r\nG01 Z-10\r\nG01 X1000 Y8000\r\n");
    auto r = milview(d, {"tall.mil", "tall.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    picture p = load_png(d / "tall.png");
    EXPECT_EQ(p.height, 1000);
    EXPECT_LT(p.width, 500);
    box cut = find(p, milview::colour::cut);
    ASSERT_GT(cut.n, 0);
    EXPECT_GT(cut.y1 - cut.y0, 800) << "the diagonal cut fills the height";
    EXPECT_EQ(find(p, milview::colour::hatch).n, 0);
}

TEST(milview_png, colours_the_hatch_section_apart_from_the_deepest_cuts) {
    testkit::scratch_dir d;
    write_file(d / "two.mil",
               "G00 Z0\r\nG01 Z-50\r\nG01 X10000 Y0\r\nG00 Z200\r\nG00 X0 Y5000\r\n"
               "G00 Z0\r\nG01 Z-20\r\nG01 X10000 Y5000\r\n");
    auto r = milview(d, {"two.mil", "two.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    picture p = load_png(d / "two.png");
    box cut = find(p, milview::colour::cut), hatch = find(p, milview::colour::hatch);
    ASSERT_GT(cut.n, 0);
    ASSERT_GT(hatch.n, 0);
    EXPECT_LT(hatch.y1, cut.y0) << "the shallow line at Y 50 mm lies above the deep one at Y 0";
}

}  // namespace
