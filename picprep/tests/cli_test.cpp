// picprep end to end: the real program in a scratch directory.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "picprep/tests/fixtures.h"
#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

testkit::run_result picprep(const testkit::scratch_dir& d, std::vector<std::string> args, long fsize = -1) {
    testkit::run_options o;
    o.args = std::move(args);
    o.file_size_limit = fsize;
    return testkit::run(testkit::bin("picprep"), d.path(), "", o);
}

// A raw PGM whose grey at (x, y) is f(x, y).
template <class F>
std::string pgm(uint32_t w, uint32_t h, F f) {
    std::string s = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) s += static_cast<char>(f(x, y));
    return s;
}

// A white raw PBM.
std::string pbm(uint32_t w, uint32_t h) {
    return "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::string(size_t{(w + 7) / 8} * h, '\0');
}

TEST(picprep_cli, help_goes_to_standard_output) {
    testkit::scratch_dir d;
    for (const char* h : {"--help", "-h"}) {
        auto r = picprep(d, {h});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: picprep [options] INPUT OUTPUT.bmp\n", 0), 0u);
        EXPECT_NE(r.out.find("EXIF orientation"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

struct usage_case {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const usage_case& c, std::ostream* os) { *os << c.name; }

class picprep_usage : public ::testing::TestWithParam<usage_case> {};

TEST_P(picprep_usage, is_status_2_without_output) {
    testkit::scratch_dir d;
    write_file(d / "in.pgm", pgm(4, 4, [](auto, auto) { return 0; }));
    auto r = picprep(d, GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Try 'picprep --help'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(d.files(), std::vector<std::string>{"in.pgm"});
}

INSTANTIATE_TEST_SUITE_P(
    command_lines, picprep_usage,
    ::testing::Values(
        usage_case{"no_arguments", {}}, usage_case{"one_name", {"in.pgm"}},
        usage_case{"three_names", {"in.pgm", "a.bmp", "b.bmp"}},
        usage_case{"unknown_option", {"--colour", "in.pgm", "out.bmp"}},
        usage_case{"both_sides", {"--width-mm", "10", "--height-mm", "10", "in.pgm", "out.bmp"}},
        usage_case{"threshold_and_dither", {"--threshold", "9", "--dither", "fs", "in.pgm", "out.bmp"}},
        usage_case{"threshold_256", {"--threshold", "256", "in.pgm", "out.bmp"}},
        usage_case{"threshold_negative", {"--threshold", "-1", "in.pgm", "out.bmp"}},
        usage_case{"threshold_decimal", {"--threshold", "12.0", "in.pgm", "out.bmp"}},
        usage_case{"dither_unknown", {"--dither", "ordered", "in.pgm", "out.bmp"}},
        usage_case{"scale_1_5", {"--scale", "1.5", "in.pgm", "out.bmp"}},
        usage_case{"scale_0_5", {"--scale", "0.5", "in.pgm", "out.bmp"}},
        usage_case{"scale_three_decimals", {"--scale", "2.555", "in.pgm", "out.bmp"}},
        usage_case{"scale_letters", {"--scale", "two", "in.pgm", "out.bmp"}},
        usage_case{"width_0", {"--width-mm", "0", "in.pgm", "out.bmp"}},
        usage_case{"width_negative", {"--width-mm=-5", "in.pgm", "out.bmp"}},
        usage_case{"width_exponent", {"--width-mm", "1e2", "in.pgm", "out.bmp"}},
        usage_case{"max_mp_0", {"--max-mp", "0", "in.pgm", "out.bmp"}},
        usage_case{"value_missing", {"in.pgm", "out.bmp", "--width-mm"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(picprep_cli, takes_options_anywhere_and_in_both_spellings) {
    testkit::scratch_dir d;
    write_file(d / "-in.pgm", pgm(4, 2, [](auto, auto) { return 0; }));
    auto r = picprep(d, {"--scale=2.50", "--", "-in.pgm", "out.bmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = picprep(d, {"./-in.pgm", "out.bmp", "--width-mm", "1", "--scale", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::read_one_bit(read_file(d / "out.bmp")).width, 56u);  // 50 padded to 56
}

struct layout_case {
    const char* name;
    uint32_t w, h;
    bool invert;
};

void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

class picprep_output : public ::testing::TestWithParam<layout_case> {};

// Black where (x + 2y) % 3 == 0, white elsewhere; threshold 128.
TEST_P(picprep_output, is_the_bmp_pixmill_reads) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    auto ink = [](uint32_t x, uint32_t y) { return (x + 2 * y) % 3 == 0; };
    write_file(d / "in.pgm", pgm(c.w, c.h, [&](uint32_t x, uint32_t y) { return ink(x, y) ? 20 : 230; }));
    std::vector<std::string> args = {"in.pgm", "out.bmp", "--threshold", "128"};
    if (c.invert) args.push_back("--invert");
    auto r = picprep(d, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string b = read_file(d / "out.bmp");
    ASSERT_TRUE(fixture::pixmill_accepts(b));
    const uint32_t stored = (c.w + 7) / 8 * 8, stride = (c.w + 31) / 32 * 4;
    EXPECT_EQ(b.size(), 62u + size_t{stride} * c.h);
    EXPECT_EQ(fixture::le32(b, 2), b.size());
    EXPECT_EQ(fixture::le32(b, 10), 62u);
    EXPECT_EQ(fixture::le32(b, 14), 40u);
    EXPECT_EQ(fixture::le32(b, 18), stored);
    EXPECT_EQ(fixture::le32(b, 22), c.h);
    EXPECT_EQ(fixture::le16(b, 26), 1u);
    EXPECT_EQ(b.substr(54, 8), std::string("\0\0\0\0\xff\xff\xff\0", 8));  // 0 black, 1 white

    auto o = fixture::read_one_bit(b);
    for (uint32_t y = 0; y < c.h; ++y) {
        std::string want;
        for (uint32_t x = 0; x < stored; ++x)
            want += x < c.w && ink(x, y) != c.invert ? '#' : '.';  // padding white either way
        EXPECT_EQ(o.rows[y], want) << "row " << y;
        // Bytes past the stored width are zero.
        for (uint32_t k = stored / 8; k < stride; ++k) EXPECT_EQ(b[62 + size_t{c.h - 1 - y} * stride + k], '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(widths, picprep_output,
                         ::testing::Values(layout_case{"one_pixel", 1, 1, false},
                                           layout_case{"byte_wide", 8, 3, false},
                                           layout_case{"padded_to_16", 9, 4, false},
                                           layout_case{"padded_to_40_in_8_bytes", 33, 2, false},
                                           layout_case{"inverted_padding_stays_white", 13, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(picprep_cli, summary_tells_formats_sizes_tone_and_black_share) {
    testkit::scratch_dir d;
    write_file(d / "in.pgm", pgm(30, 20, [](uint32_t x, uint32_t) { return x < 12 ? 0 : 255; }));
    auto r = picprep(d, {"in.pgm", "out.bmp", "--width-mm", "1.5", "--scale", "2.5"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "input:  in.pgm, PGM (raw, maxval 255), 30 x 20 pixels\n"
              "output: out.bmp, 60 x 40 pixels, 1.50 x 1.00 mm at scale 2.50 (stored 64 wide, padded with "
              "white)\n"
              "tone:   auto threshold 64 (Otsu: black at 64 and below) (default for 2 grey values in the "
              "input)\n"
              "black:  40.00 % of the pixels\n");
}

TEST(picprep_cli, default_tone_counts_grey_values_before_sizing) {
    testkit::scratch_dir d;
    auto run_with = [&](int values, std::vector<std::string> extra) {
        write_file(d / "in.pgm", pgm(64, 4, [&](uint32_t x, uint32_t) { return x % static_cast<uint32_t>(values) * 9; }));
        std::vector<std::string> args = {"in.pgm", "out.bmp"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = picprep(d, args);
        EXPECT_EQ(r.status, 0);
        return r.err;
    };
    EXPECT_NE(run_with(16, {}).find("auto threshold"), std::string::npos);
    EXPECT_NE(run_with(17, {}).find("Floyd-Steinberg dither (default for 17 grey values"), std::string::npos);
    // Enlarging makes many more values; the choice stays with the input's.
    EXPECT_NE(run_with(2, {"--width-mm", "3"}).find("auto threshold"), std::string::npos);
    EXPECT_NE(run_with(2, {"--dither", "atkinson"}).find("tone:   Atkinson dither\n"), std::string::npos);
}

TEST(picprep_cli, otsu_runs_on_the_sized_and_inverted_grey) {
    testkit::scratch_dir d;
    // Columns 0, 0, 200, 200 halved: 0 and 200 stay; inverted 255 and 55.
    write_file(d / "in.pgm", pgm(4, 1, [](uint32_t x, uint32_t) { return x < 2 ? 0 : 200; }));
    auto r = picprep(d, {"in.pgm", "out.bmp", "--width-mm", "0.02", "--invert", "--threshold", "auto"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("auto threshold 55 "), std::string::npos) << r.err;
    EXPECT_EQ(fixture::read_one_bit(read_file(d / "out.bmp")).rows, std::vector<std::string>{".#......"});
}

struct bad_case {
    const char* name;
    std::string input;  // bytes of in.x
    std::vector<std::string> options;
    std::string message;  // part of standard error
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

class picprep_bad_input : public ::testing::TestWithParam<bad_case> {};

// Whatever goes wrong, the output is not made, an earlier one stays as it
// was, and no temporary file is left behind.
TEST_P(picprep_bad_input, is_status_1_and_leaves_the_output_alone) {
    const auto& c = GetParam();
    for (bool earlier : {false, true}) {
        testkit::scratch_dir d;
        write_file(d / "in.x", c.input);
        if (earlier) write_file(d / "out.bmp", "earlier");
        std::vector<std::string> args = {"in.x", "out.bmp"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = picprep(d, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("input:"), std::string::npos);
        if (earlier) {
            EXPECT_EQ(read_file(d / "out.bmp"), "earlier");
            EXPECT_EQ(d.files(), (std::vector<std::string>{"in.x", "out.bmp"}));
        } else {
            EXPECT_EQ(d.files(), std::vector<std::string>{"in.x"});
        }
    }
}

std::string png_with_bad_text_crc() {
    fixture::png_desc s;
    s.width = s.height = 4;
    s.samples.assign(16, 100);
    s.text_chunk = true;
    std::string p = fixture::png(s);
    size_t t = p.find("tEXt");
    uint32_t len = static_cast<uint8_t>(p[t - 1]);
    p[t + 4 + len] ^= 0x40;
    return p;
}

std::string jpeg_photo() {
    fixture::jpeg_desc s;
    s.width = 48;
    s.height = 32;
    for (uint32_t i = 0; i < 48 * 32 * 3; ++i) s.samples.push_back(static_cast<uint8_t>(i * 37));
    return fixture::jpeg(s);
}

std::string cmyk_jpeg() {
    fixture::jpeg_desc s;
    s.width = s.height = 8;
    s.components = 4;
    s.samples.assign(8 * 8 * 4, 50);
    return fixture::jpeg(s);
}

std::string bmp_short() {
    fixture::bmp_desc s;
    s.width = 100;
    s.height = 100;
    s.pixels = std::string(100 * 300 - 1, '\0');  // rows of 300 bytes, one byte short
    return fixture::bmp(s);
}

std::string rle_unended() {
    fixture::bmp_desc s;
    s.bpp = 8;
    s.compression = 1;
    s.width = s.height = 2;
    s.palette = {0, 0, 0, 0};
    s.pixels = std::string("\x02\x00\x00\x00\x02\x00", 6);
    return fixture::bmp(s);
}

// A one-pixel PNG whose header claims 60000 x 60000 pixels.
std::string png_huge_header() {
    std::string head = fixture::png([] {
        fixture::png_desc s;
        s.samples = {0};
        return s;
    }());
    // Width and height sit at 16 and 20; the IHDR CRC must then be redone.
    for (int k : {16, 20}) {
        head[k] = 0;
        head[k + 1] = 0;
        head[k + 2] = static_cast<char>(0xEA);
        head[k + 3] = 0x60;
    }
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(head.data() + 12), 17));
    for (int k = 0; k < 4; ++k) head[29 + k] = static_cast<char>(crc >> (24 - 8 * k));
    return head;
}

INSTANTIATE_TEST_SUITE_P(
    rows, picprep_bad_input,
    ::testing::Values(
        bad_case{"unknown_format", "GIF89a....", {}, "in.x: unknown picture format"},
        bad_case{"empty_file", "", {}, "in.x: unknown picture format"},
        bad_case{"truncated_png", fixture::png([] {
                     fixture::png_desc s;
                     s.width = s.height = 16;
                     s.samples.assign(256, 7);
                     return s;
                 }()).substr(0, 50),
                 {}, "in.x: truncated PNG file"},
        bad_case{"png_crc_in_an_ancillary_chunk", png_with_bad_text_crc(), {}, "CRC error"},
        bad_case{"truncated_jpeg", jpeg_photo().substr(0, jpeg_photo().size() * 3 / 4), {},
                 "Premature end of JPEG file"},
        bad_case{"jpeg_without_end_marker", jpeg_photo().substr(0, jpeg_photo().size() - 2), {},
                 "Premature end of JPEG file"},
        bad_case{"cmyk_jpeg", cmyk_jpeg(), {}, "CMYK and YCCK JPEGs are not supported"},
        bad_case{"bmp_data_shorter_than_rows", bmp_short(), {}, "the pixel data is shorter than its rows"},
        bad_case{"rle_without_end_mark", rle_unended(), {}, "ends before its end mark"},
        bad_case{"pnm_truncated", "P5 10 10 255\n" + std::string(99, 'x'), {}, "truncated PNM file"},
        bad_case{"header_claims_a_huge_picture", png_huge_header(), {}, "is more than --max-mp allows"},
        bad_case{"input_above_max_mp", pbm(20, 10), {"--max-mp", "0.000199"}, "20 x 10 pixels"},
        bad_case{"output_above_max_mp", pbm(10, 10), {"--max-mp", "0.0003", "--width-mm", "0.2"},
                 "out.bmp: 20 x 20 pixels"},
        bad_case{"width_above_65504", pbm(65505, 1), {}, "larger than pixmill's 65504 x 65535 pixels"},
        bad_case{"height_above_65535", pbm(1, 65536), {}, "larger than pixmill's 65504 x 65535 pixels"},
        bad_case{"sized_width_above_65504", pbm(2, 1), {"--width-mm", "655.05"}, "65505 x 32753 pixels"},
        bad_case{"padded_width_times_scale_reaches_65536", pbm(32737, 1), {"--scale", "2"},
                 "reaches pixmill's coordinate limit"},
        bad_case{"height_times_scale_reaches_65536", pbm(1, 26215), {"--scale", "2.5"},
                 "reaches pixmill's coordinate limit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(picprep_cli, sizes_at_pixmills_limits_are_taken) {
    testkit::scratch_dir d;
    struct edge {
        std::string input;
        const char* scale;
    };
    for (const edge& e : {edge{pbm(65504, 1), "1"}, edge{pbm(1, 65535), "1"}, edge{pbm(32736, 1), "2"},
                          edge{pbm(1, 26214), "2.5"}}) {
        write_file(d / "in.pbm", e.input);
        auto r = picprep(d, {"in.pbm", "out.bmp", "--scale", e.scale});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fixture::pixmill_accepts(read_file(d / "out.bmp")));
    }
}

TEST(picprep_cli, max_mp_is_inclusive) {
    testkit::scratch_dir d;
    write_file(d / "in.pbm", pbm(20, 10));
    EXPECT_EQ(picprep(d, {"in.pbm", "out.bmp", "--max-mp", "0.0002"}).status, 0);
}

TEST(picprep_cli, missing_input_and_unwritable_output_are_status_1) {
    testkit::scratch_dir d;
    auto r = picprep(d, {"nothing.png", "out.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing.png: cannot open"), std::string::npos) << r.err;

    write_file(d / "in.pbm", pbm(8, 8));
    r = picprep(d, {"in.pbm", "no/such/folder/out.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "picprep: cannot write no/such/folder/out.bmp: No such file or directory\n");

    ASSERT_EQ(mkdir((d / "out.bmp").c_str(), 0755), 0);
    r = picprep(d, {"in.pbm", "out.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "picprep: cannot write out.bmp: Is a directory\n");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"in.pbm", "out.bmp"}));
}

TEST(picprep_cli, a_write_that_fails_leaves_the_earlier_output) {
    testkit::scratch_dir d;
    write_file(d / "in.pbm", pbm(400, 400));
    write_file(d / "out.bmp", "earlier");
    auto r = picprep(d, {"in.pbm", "out.bmp"}, 4096);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "picprep: cannot write out.bmp: File too large\n");
    EXPECT_EQ(read_file(d / "out.bmp"), "earlier");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"in.pbm", "out.bmp"}));
}

TEST(picprep_cli, replaces_an_earlier_output_and_a_link_target) {
    testkit::scratch_dir d;
    write_file(d / "in.pbm", pbm(8, 2));
    write_file(d / "real.bmp", "earlier");
    ASSERT_EQ(symlink("real.bmp", (d / "link.bmp").c_str()), 0);
    auto r = picprep(d, {"in.pbm", "link.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fixture::pixmill_accepts(read_file(d / "real.bmp")));
    struct stat st;
    ASSERT_EQ(lstat((d / "link.bmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(d.files(), (std::vector<std::string>{"in.pbm", "link.bmp", "real.bmp"}));
}

TEST(picprep_cli, warns_when_the_name_is_too_long_for_pixmills_prompt) {
    testkit::scratch_dir d;
    write_file(d / "in.pbm", pbm(8, 2));
    const std::string n38 = std::string(34, 'a') + ".bmp", n39 = std::string(35, 'a') + ".bmp";
    auto r = picprep(d, {"in.pbm", n38});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("warning"), std::string::npos);
    r = picprep(d, {"in.pbm", n39});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning: the name " + n39 + " is longer than 38 bytes"), std::string::npos) << r.err;
    // The name pixmill is given is the file's own, without its folder.
    ASSERT_EQ(mkdir((d / std::string(40, 'f')).c_str(), 0755), 0);
    r = picprep(d, {"in.pbm", std::string(40, 'f') + "/" + n38});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("warning"), std::string::npos);
}

}  // namespace
