// The drawings made by the real program: SVG path elements by kind, PNG size
// and where its ink lies, the tool's width, and plunge marks that leave a
// dithered picture readable.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <ostream>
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

// With the tool's width, a straight cut is inked as a stroke D wide with
// round ends: its box is the segment's grown by D/2 on every side, a row
// (or column) across it holds D of ink, and the box's corners stay empty.
struct stroke_case {
    const char* name;
    int64_t x1, y1;  // the cut runs from the origin to here, 0.01 mm
    double tool_mm;
};

void PrintTo(const stroke_case& c, std::ostream* os) { *os << c.name; }

class milview_tool_width : public ::testing::TestWithParam<stroke_case> {};

bool inked(const picture& p, int x, int y) { return p.at(x, y) == milview::colour::cut; }

TEST_P(milview_tool_width, inks_a_straight_cut_to_the_tools_width_and_no_further) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "cut.mil", "G00 Z0\r\nG01 Z-50\r\nG01 X" + std::to_string(c.x1) + " Y" + std::to_string(c.y1) +
                                  "\r\n");
    auto r = milview(d, {"cut.mil", "--tool-mm", std::to_string(c.tool_mm), "cut.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    picture p = load_png(d / "cut.png");
    box b = find(p, milview::colour::cut);
    ASSERT_GT(b.n, 0);
    double tool = c.tool_mm * 100, w = std::abs(static_cast<double>(c.x1)) + tool,
           h = std::abs(static_cast<double>(c.y1)) + tool;
    // Pixels per 0.01 mm, from the longer side of the box.
    double scale = w >= h ? (b.x1 - b.x0 + 1) / w : (b.y1 - b.y0 + 1) / h;
    EXPECT_NEAR(w >= h ? b.y1 - b.y0 + 1 : b.x1 - b.x0 + 1, (w >= h ? h : w) * scale, 2.0);
    // Across the middle, along whichever axis crosses the cut more steeply.
    double len = std::hypot(static_cast<double>(c.x1), static_cast<double>(c.y1));
    double across_rows = std::abs(static_cast<double>(c.y1)) / len;  // |sin| of the cut's angle
    int run = 0;
    if (across_rows >= std::abs(static_cast<double>(c.x1)) / len) {
        int y = (b.y0 + b.y1) / 2;
        for (int x = b.x0; x <= b.x1; ++x) run += inked(p, x, y);
        EXPECT_NEAR(run, tool * scale / across_rows, 2.0);
    } else {
        int x = (b.x0 + b.x1) / 2;
        for (int y = b.y0; y <= b.y1; ++y) run += inked(p, x, y);
        EXPECT_NEAR(run, tool * scale / (std::abs(static_cast<double>(c.x1)) / len), 2.0);
    }
    for (auto [x, y] : {std::pair{b.x0, b.y0}, {b.x1, b.y0}, {b.x0, b.y1}, {b.x1, b.y1}})
        EXPECT_FALSE(inked(p, x, y)) << "round ends leave the corner " << x << "," << y << " empty";
    EXPECT_EQ(find(p, milview::colour::plunge).n, 0) << "the plunge is a disc of the cut's colour";
}

INSTANTIATE_TEST_SUITE_P(cuts, milview_tool_width,
                         ::testing::Values(stroke_case{"horizontal", 10000, 0, 4},
                                           stroke_case{"vertical", 0, -5000, 2},
                                           stroke_case{"diagonal", 6000, 8000, 5},
                                           // the stroke reaches past the margins: the frame grows
                                           stroke_case{"shorter_than_the_tool", 300, 100, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(milview_tool_width, draws_plunges_as_discs_of_the_tool_in_the_colour_of_their_depth) {
    testkit::scratch_dir d;
    // A plunge alone at 0.2 mm, away from the origin's cross, and a cut at
    // 0.5 mm, 2 mm wide.
    write_file(d / "m.mil",
               "G00 Z200\r\nG00 X2000 Y0\r\nG00 Z0\r\nG01 Z-20\r\nG00 Z200\r\nG00 X4000 Y3000\r\n"
               "G00 Z0\r\nG01 Z-50\r\nG01 X10000 Y3000\r\nG00 Z200\r\n");
    auto r = milview(d, {"--tool-mm=2", "m.mil", "m.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    picture p = load_png(d / "m.png");
    box disc = find(p, milview::colour::hatch), cut = find(p, milview::colour::cut);
    ASSERT_GT(disc.n, 0);
    ASSERT_GT(cut.n, 0);
    int across = cut.y1 - cut.y0 + 1;
    EXPECT_NEAR(disc.x1 - disc.x0 + 1, across, 1);
    EXPECT_NEAR(disc.y1 - disc.y0 + 1, across, 1);
    EXPECT_NEAR(disc.n, std::acos(-1.0) * across * across / 4, across * 1.5) << "a disc, not a square";
    EXPECT_EQ(find(p, milview::colour::plunge).n, 0);

    // The SVG: strokes of the tool's width, discs in the depth's colour.
    r = milview(d, {"m.mil", "m.svg", "--tool-mm", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = read_file(d / "m.svg");
    EXPECT_NE(svg.find(".cut{stroke:#1f4fb4;stroke-width:200}"), std::string::npos);
    EXPECT_EQ(count(svg, "<path class=\"plunge at-hatch\" d=\"M1900 0a100 100 0 1 0 200 0"), 1u);
    EXPECT_EQ(count(svg, "<path class=\"plunge at-cut\""), 1u);
}

// Without a tool, plunges closer than the usual mark are drawn as wide as
// their spacing, so that neighbours never merge into a blot.
struct spacing_case {
    const char* name;
    int64_t step;  // between plunges along X, 0.01 mm, over 100 mm
    int least, most;  // the height of the plunge marks in pixels
};

void PrintTo(const spacing_case& c, std::ostream* os) { *os << c.name; }

class milview_plunge_marks : public ::testing::TestWithParam<spacing_case> {};

TEST_P(milview_plunge_marks, are_no_wider_than_the_plunges_spacing) {
    const auto& c = GetParam();
    std::string mil = "G29 F100\r\n";
    for (int64_t x = 0; x <= 10000; x += c.step)
        mil += "G00 Z200\r\nX" + std::to_string(x) + " Y0\r\nG00 Z0\r\nG01 Z-10\r\n";
    testkit::scratch_dir d;
    write_file(d / "dots.mil", mil);
    for (const char* out : {"dots.png", "dots.svg"}) {
        auto r = milview(d, {"dots.mil", out});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    box marks = find(load_png(d / "dots.png"), milview::colour::plunge);
    ASSERT_GT(marks.n, 0);
    EXPECT_GE(marks.y1 - marks.y0 + 1, c.least);
    EXPECT_LE(marks.y1 - marks.y0 + 1, c.most);
    // In the SVG, at true scale: the radius at most half the spacing.
    std::string svg = read_file(d / "dots.svg");
    size_t at = svg.find("<path class=\"plunge\" d=\"M");
    ASSERT_NE(at, std::string::npos);
    size_t a = svg.find('a', at + 24);
    double radius = std::stod(svg.substr(a + 1));
    EXPECT_LE(radius, static_cast<double>(c.step) / 2 + 1e-9);
    EXPECT_GT(radius, 0);
}

INSTANTIATE_TEST_SUITE_P(spacings, milview_plunge_marks,
                         ::testing::Values(spacing_case{"far_apart_get_the_usual_mark", 10000, 5, 5},
                                           spacing_case{"half_a_millimetre_apart", 50, 4, 5},
                                           spacing_case{"a_fifth_of_a_millimetre_apart", 20, 1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The spacing over many plunges (more than are kept before the values are
// made unique), repeated positions, and X or Y alone.
TEST(milview_plunge_spacing, is_the_smallest_non_zero_step_in_x_or_y) {
    auto plunge = [](int64_t x, int64_t y) {
        milview::move m;
        m.from = {x, y, 0};
        m.to = {x, y, -10};
        m.plunge = true;
        return m;
    };
    milview::plunge_spacing none;
    EXPECT_EQ(none.smallest(), 0);
    milview::plunge_spacing same;
    for (int i = 0; i < 3; ++i) same.on_move(plunge(500, 500));
    EXPECT_EQ(same.smallest(), 0) << "one place: no spacing";
    milview::plunge_spacing grid;
    for (int64_t i = 0; i < 200000; ++i) grid.on_move(plunge(i % 400 * 7, i / 400 * 9));
    EXPECT_EQ(grid.smallest(), 7);
    grid.on_move(plunge(1000000, 4));  // 4 above the row at Y 0
    EXPECT_EQ(grid.smallest(), 4);
    milview::plunge_spacing column;
    for (int64_t y : {0, 30, 10, 30}) column.on_move(plunge(0, y));
    EXPECT_EQ(column.smallest(), 10);
}

// A one-bit BMP of width x height pixels, bottom row first; `dark(x, y)`
// tells the black pixels.
template <class Dark>
std::string bmp(int width, int height, Dark dark) {
    int row_bytes = (width + 31) / 32 * 4;
    std::string f(62, '\0');
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[static_cast<size_t>(at + i)] = static_cast<char>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, static_cast<uint32_t>(62 + row_bytes * height));
    put32(10, 62);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    f[26] = 1;
    f[28] = 1;
    put32(46, 2);
    f[58] = f[59] = f[60] = '\xFF';  // colour 1 white, colour 0 black
    for (int y = 0; y < height; ++y) {
        std::string row(static_cast<size_t>(row_bytes), '\xFF');
        for (int x = 0; x < width; ++x)
            if (dark(x, y)) row[static_cast<size_t>(x / 8)] = static_cast<char>(row[static_cast<size_t>(x / 8)] ^ (0x80 >> (x % 8)));
        f += row;
    }
    return f;
}

// A picture of four grey bands, dithered (4 x 4 ordered dither), engraved
// by the real pixmill, then drawn with the tool as wide as a pixel: the ink
// in each band follows its grey.
TEST(milview_tool_width, a_dithered_picture_stays_recognisable) {
    constexpr int band = 32, width = 4 * band, height = 64;
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const double grey[4] = {0.125, 0.375, 0.625, 0.875};  // the share of black pixels
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(width, height, [&](int x, int y) {
                   return (bayer[y % 4][x % 4] + 0.5) / 16 < grey[x / band];
               }));
    auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(testkit::exists(d / "m.mil"));
    r = milview(d, {"m.mil", "m.png", "--tool-mm", "0.01"});
    ASSERT_EQ(r.status, 0) << r.err;
    picture p = load_png(d / "m.png");
    // The extent runs from the origin to the last pixel: its frame, where
    // ink does not cover it, and the ink give the picture's place.
    box ink = find(p, milview::colour::cut), frame = find(p, milview::colour::extent);
    ASSERT_GT(ink.n, 0);
    int x0 = std::min(ink.x0, frame.x0), x1 = std::max(ink.x1, frame.x1);
    int y0 = std::min(ink.y0, frame.y0), y1 = std::max(ink.y1, frame.y1);
    double px = (x1 - x0) / double(width - 1), py = (y1 - y0) / double(height - 1);
    double last = 0;
    for (int b = 0; b < 4; ++b) {
        int n = 0, dark = 0;
        for (int y = y0 + int(4 * py); y <= y1 - int(4 * py); ++y)
            for (int x = x0 + int((b * band + 4) * px); x <= x0 + int(((b + 1) * band - 4) * px); ++x, ++n)
                dark += !(p.at(x, y) == milview::colour::background);
        double density = static_cast<double>(dark) / n;
        EXPECT_NEAR(density, grey[b], 0.15) << "band " << b;
        EXPECT_GT(density, last + 0.1) << "band " << b << " darker than the one before";
        last = density;
    }
}

}  // namespace
