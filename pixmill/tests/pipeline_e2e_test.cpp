// The picture pipeline end to end: the real pixmill in a scratch
// directory, the picture name and the summary key on standard input, the
// engraving program compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pixmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

using testkit::crlf;

// A one-bit BMP of `width` pixels and rows.size() rows. rows[0] is the
// first row stored, the bottom of the picture, which is row 0 of the
// working bitmap and of the stroke coordinates. '#' is ink: a 0 bit (black)
// with the normal polarity, a 1 bit when `inverse`.
std::string bmp(int width, const std::vector<std::string>& rows, bool inverse = false) {
    return pixmill_fixture::bmp(static_cast<uint32_t>(width), static_cast<uint32_t>(rows.size()),
                                [&](uint32_t x, uint32_t r) {
                                    bool ink = x < rows[r].size() && rows[r][x] == '#';
                                    return ink == inverse;
                                });
}

struct picture {
    int width, height;
    std::vector<std::pair<int, int>> ink;
    std::vector<std::string> rows() const {
        std::vector<std::string> r(static_cast<size_t>(height), std::string(static_cast<size_t>(width), '.'));
        for (auto [x, y] : ink) r[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
        return r;
    }
};

picture block(int width, int height, int x0, int y0, int x1, int y1) {
    picture p{width, height, {}};
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) p.ink.push_back({x, y});
    return p;
}

struct run_case {
    const char* name;
    picture pic;
    bool inverse;
    std::string config;
    std::string mil;
};

class pixmill_run : public ::testing::TestWithParam<run_case> {};

TEST_P(pixmill_run, writes_the_expected_program_and_leaves_no_temporary_file) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(c.pic.width, c.pic.rows(), c.inverse));
    write_file(d / "config.vct", c.config);
    auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(d / "m.mil"), crlf(c.mil));
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"}));
    // The passes announce themselves in order.
    size_t at = 0;
    for (const char* p : {"Pass 1\n", "Pass 2\n", "Pass 3\n", "Pass 4\n", "Pass 5\n", "Pass 6\n"}) {
        size_t f = r.out.find(p, at);
        ASSERT_NE(f, std::string::npos) << p;
        at = f;
    }
}

const std::string block_surface_mil =
    "G29 F100\nG00 Z200\nX30 Y20\nG00 Z0\nG01 Z-10\nX40 Y20\nX40 Y30\nX30 Y30\nG00 Z200\n"
    "G00 Z2000\nG00 X0 Y0\n";
const std::string block_edge_strokes =
    "G29 F100\nG00 Z200\nX20 Y20\nG00 Z0\nG01 Z-10\nX30 Y20\nX50 Y20\nX50 Y50\nX20 Y50\nX20 Y30\nG00 Z200\n";

INSTANTIATE_TEST_SUITE_P(
    pictures, pixmill_run,
    ::testing::Values(
        run_case{"surface", block(32, 8, 3, 2, 4, 3), false, "N o S F100 C10 S10.00 X200 Y200 \n",
                 block_surface_mil},
        run_case{"inverse", block(32, 8, 3, 2, 4, 3), true, "I o S F100 C10 S10.00 X200 Y200 \n",
                 block_surface_mil},
        run_case{"mirrored_about_the_padded_width", block(20, 8, 3, 2, 4, 3), false,
                 "N M S F100 C10 S10.00 X200 Y200 \n",
                 "G29 F100\nG00 Z200\nX290 Y20\nG00 Z0\nG01 Z-10\nX280 Y20\nX280 Y30\nX290 Y30\nG00 Z200\n"
                 "G00 Z2000\nG00 X0 Y0\n"},
        run_case{"edge", block(32, 8, 2, 2, 5, 5), false, "N o E F100 C10 S10.00 X200 Y200 \n",
                 block_edge_strokes + "G00 Z2000\nG00 X0 Y0\n"},
        // Hatch rows 0, 2, 4, 6 (phase 0 x 8 mod 2), cut at the hatch depth.
        run_case{"edge_with_hatching", block(32, 8, 2, 2, 5, 5), false,
                 "N o E F100 C10 S10.00 X200 Y200 H Q5 L2 D8\n",
                 block_edge_strokes +
                     "X20 Y20\nG00 Z0\nG01 Z-5\nX30 Y20\nX50 Y20\nG00 Z200\n"
                     "X20 Y40\nG00 Z0\nG01 Z-5\nX30 Y40\nX50 Y40\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n"},
        // 16 x 8 windows over 64 x 20: a line along row 9 crosses the border
        // at column 16; the last window column (XMOD 0) is empty.
        run_case{"windows_split_strokes",
                 picture{64, 20, {{14, 9}, {15, 9}, {16, 9}, {17, 9}, {18, 9}, {40, 17}, {40, 18}}}, false,
                 "N o S F100 C10 S1.00 X16 Y8 \n",
                 "G29 F100\nG00 Z200\nX14 Y9\nG00 Z0\nG01 Z-10\nX15 Y9\nG00 Z200\n"
                 "X16 Y9\nG00 Z0\nG01 Z-10\nX17 Y9\nX18 Y9\nG00 Z200\n"
                 "X40 Y17\nG00 Z0\nG01 Z-10\nX40 Y18\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n"},
        run_case{"first_point_at_the_origin_is_skipped", picture{32, 2, {{0, 0}, {1, 0}}}, false,
                 "N o S F100 C10 S10.00 X200 Y200 \n",
                 "G29 F100\nG00 Z200\nG00 Z0\nG01 Z-10\nX10 Y0\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n"},
        run_case{"no_ink", picture{40, 3, {}}, false, "N o E F250 C10 S3.00 X200 Y200 H Q5 L2 D8\n",
                 "G29 F250\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n"},
        // Pixels 96..99 of a 100-wide picture never reach the working bitmap.
        run_case{"dropped_right_edge", picture{100, 2, {{95, 1}, {96, 1}, {99, 0}}}, false,
                 "N o S F100 C10 S1.00 X200 Y200 \n",
                 "G29 F100\nG00 Z200\nX95 Y1\nG00 Z0\nG01 Z-10\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> rings(int w, int h, int* count) {
    std::vector<std::string> rows(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
    *count = 0;
    for (int r = 0; 2 * r < std::min(w, h) / 2; ++r, ++*count)
        for (int j = 2 * r; j < h - 2 * r; ++j)
            for (int i = 2 * r; i < w - 2 * r; ++i)
                if (i == 2 * r || j == 2 * r || i == w - 1 - 2 * r || j == h - 1 - 2 * r)
                    rows[static_cast<size_t>(j)][static_cast<size_t>(i)] = '#';
    return rows;
}

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(pixmill_deep, concentric_rings_filling_the_largest_window_run_to_the_end) {
    testkit::scratch_dir d;
    int count = 0;
    write_file(d / "pic.bmp", bmp(632, rings(632, 472, &count)));
    write_file(d / "config.vct", "N o S F100 C10 S1.00 X632 Y472 \n");
    auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(count, 118);
    // Each ring is one walk, nested in the box of the ring around it.
    std::string mil = read_file(d / "m.mil");
    EXPECT_EQ(count_of(mil, "G01 Z-10\r\n"), 118u);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"}));
}

TEST(pixmill_failures, coordinates_past_65535_stop_the_run_and_keep_the_earlier_program) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(200, picture{200, 2, {{100, 1}}}.rows()));
    write_file(d / "config.vct", "N o S F100 C10 S1000.00 X200 Y200 \n");
    write_file(d / "m.mil", "earlier");
    auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Pass 6\n\nCoordinate out of range: the engraving exceeds 0..65535 units !\a\n"),
              std::string::npos);
    EXPECT_EQ(read_file(d / "m.mil"), "earlier");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"}));
}

TEST(pixmill_failures, a_program_that_cannot_be_written_whole_is_not_left_short) {
    // 100 lone pixels: the stroke files stay under the size limit, the
    // program (about 39 bytes a stroke) does not.
    testkit::scratch_dir d;
    picture p{32, 200, {}};
    for (int y = 0; y < 200; y += 2) p.ink.push_back({y % 32, y});
    write_file(d / "pic.bmp", bmp(32, p.rows()));
    write_file(d / "config.vct", "N o S F100 C10 S10.00 X200 Y200 \n");
    write_file(d / "m.mil", "earlier");
    testkit::run_options opt;
    opt.file_size_limit = 3000;
    auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r", opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Pass 6\n\nUnsuccesful temporary file open\n\a"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(d / "m.mil"), "earlier");
    EXPECT_FALSE(testkit::exists(d / "m.mil.tmp"));
}

TEST(pixmill_failures, an_unwritable_stroke_file_ends_the_run) {
    testkit::scratch_dir d;
    picture p{32, 200, {}};
    for (int y = 0; y < 200; y += 2) p.ink.push_back({y % 32, y});
    write_file(d / "pic.bmp", bmp(32, p.rows()));
    write_file(d / "config.vct", "N o S F100 C10 S10.00 X200 Y200 \n");
    testkit::run_options opt;
    opt.file_size_limit = 1000;  // the working bitmap fits, the strokes do not
    auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r", opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Pass 2\n\nUnsuccesful temporary file open\n\a"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Pass 3"), std::string::npos);
    EXPECT_FALSE(testkit::exists(d / "m.mil"));
    EXPECT_FALSE(testkit::exists(d / "swp.000"));
}

// ------------------------------------------------------------ the viewers

struct debug_case {
    const char* value;
    std::string keys;  // after the summary key
    size_t bells;      // viewer bells on standard output
    bool png;
};

TEST(pixmill_debug, viewers_run_only_when_asked_and_change_no_output) {
    picture p = block(32, 8, 2, 2, 5, 5);
    const std::string config = "N o E F100 C10 S10.00 X200 Y200 \n";
    std::string plain_out, plain_mil;
    {
        testkit::scratch_dir d;
        write_file(d / "pic.bmp", bmp(32, p.rows()));
        write_file(d / "config.vct", config);
        auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r");
        ASSERT_EQ(r.status, 0);
        plain_out = r.out;
        plain_mil = read_file(d / "m.mil");
    }
    debug_case cases[] = {
        {"bitmap", "k", 1, true},
        {"strokes", "kk", 1, true},
        {"all", "kkk", 2, true},
        {"", "", 0, false},
        {"ALL", "", 0, false},
        {"bitmap2", "", 0, false},
    };
    for (auto& c : cases) {
        testkit::scratch_dir d;
        write_file(d / "pic.bmp", bmp(32, p.rows()));
        write_file(d / "config.vct", config);
        testkit::run_options opt;
        opt.env = {std::string("PIXMILL_DEBUG=") + c.value};
        // A viewer that waited for a key it was not given would end the run
        // with status 4.
        auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r" + c.keys, opt);
        ASSERT_EQ(r.status, 0) << c.value << r.err;
        EXPECT_EQ(read_file(d / "m.mil"), plain_mil) << c.value;
        EXPECT_EQ(testkit::exists(d / "screen.png"), c.png) << c.value;
        EXPECT_EQ(count_of(r.out, "\a"), count_of(plain_out, "\a") + c.bells) << c.value;
        std::string out = r.out;
        out.erase(std::remove(out.begin(), out.end(), '\a'), out.end());
        std::string plain = plain_out;
        plain.erase(std::remove(plain.begin(), plain.end(), '\a'), plain.end());
        EXPECT_EQ(out, plain) << c.value;
    }
    // Without the variable, a key too many is simply left unread.
}

TEST(pixmill_debug, a_viewer_without_its_key_ends_the_run_and_leaves_no_working_file) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(32, block(32, 8, 2, 2, 5, 5).rows()));
    write_file(d / "config.vct", "N o S F100 C10 S10.00 X200 Y200 \n");
    testkit::run_options opt;
    opt.env = {"PIXMILL_DEBUG=strokes"};
    auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\rk", opt);  // one key of two
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "pic.bmp", "screen.png"}));
}

}  // namespace
