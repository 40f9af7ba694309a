// The BMP reader: every depth, both row orders, RLE, bit fields and the
// size fields not trusted.
#include <gtest/gtest.h>

#include "picprep/tests/fixtures.h"

namespace {

using fixture::bmp_desc;

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

// BGRx quads: 0 white, 1 black, 2 (R200 G100 B50), 3 red.
const std::vector<uint8_t> quads = {255, 255, 255, 0, 0, 0, 0, 0, 50, 100, 200, 0, 0, 0, 255, 0};

bmp_desc desc(uint16_t bpp, int32_t w, int32_t h, std::string pixels) {
    bmp_desc s;
    s.bpp = bpp;
    s.width = w;
    s.height = h;
    s.pixels = std::move(pixels);
    if (bpp <= 8) s.palette = bpp == 1 ? std::vector<uint8_t>(quads.begin(), quads.begin() + 8) : quads;
    return s;
}

bmp_desc with(bmp_desc s, uint32_t compression, std::vector<uint32_t> masks = {}, uint32_t header = 40) {
    s.compression = compression;
    s.masks = std::move(masks);
    s.header_size = header;
    return s;
}

struct grey_case {
    const char* name;
    bmp_desc desc;
    std::vector<int> grey;  // top row first
};

void PrintTo(const grey_case& c, std::ostream* os) { *os << c.name; }

class bmp_grey : public ::testing::TestWithParam<grey_case> {};

TEST_P(bmp_grey, reads_the_grey_of_each_pixel) {
    const auto& c = GetParam();
    EXPECT_EQ(fixture::values(fixture::read_grey(fixture::bmp(c.desc))), c.grey);
}

bmp_desc core_header() {
    bmp_desc s = desc(8, 2, 1, bytes({1, 2, 0, 0}));
    s.header_size = 12;
    s.palette = {255, 255, 255, 0, 0, 0, 50, 100, 200};  // BGR triples
    return s;
}

bmp_desc size_fields_wrong() {
    bmp_desc s = desc(24, 1, 1, bytes({50, 100, 200, 0}));
    s.size_fields = 7;
    return s;
}

bmp_desc short_palette() {
    bmp_desc s = desc(8, 2, 1, bytes({2, 1, 0, 0}));
    s.colours_used = 3;
    s.palette.resize(12);
    return s;
}

// Rows are stored bottom row first unless the height is negative; each is
// padded to 4 bytes. 16 bits: (v*255 + 15)/31 for five, (v*255 + 31)/63 for
// six; luma(200, 100, 50) = 124, red 76, green 150, blue 29.
INSTANTIATE_TEST_SUITE_P(
    depths, bmp_grey,
    ::testing::Values(
        grey_case{"bpp1_through_the_palette", desc(1, 3, 2, bytes({0x40, 0, 0, 0, 0xA0, 0, 0, 0})),
                  {0, 255, 0, 255, 0, 255}},
        grey_case{"bpp4", desc(4, 3, 2, bytes({0x01, 0x20, 0, 0, 0x23, 0x10, 0, 0})), {124, 76, 0, 255, 0, 124}},
        grey_case{"bpp8", desc(8, 5, 1, bytes({0, 1, 2, 3, 0, 0, 0, 0})), {255, 0, 124, 76, 255}},
        grey_case{"bpp8_top_down", desc(8, 1, -2, bytes({1, 0, 0, 0, 2, 0, 0, 0})), {0, 124}},
        grey_case{"bpp8_colours_used", short_palette(), {124, 0}},
        grey_case{"bpp16_is_555_by_default",
                  desc(16, 4, 1, bytes({0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x00, 0x40})), {76, 150, 29, 39}},
        grey_case{"bpp16_bit_fields_565",
                  with(desc(16, 4, 1, bytes({0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x00, 0x04})), 3,
                       {0xF800, 0x07E0, 0x001F}),
                  {76, 150, 29, 76}},
        grey_case{"bpp24_bgr", desc(24, 2, 1, bytes({50, 100, 200, 0, 0, 255, 0, 0})), {124, 76}},
        grey_case{"bpp32_fourth_byte_is_not_alpha", desc(32, 2, 1, bytes({50, 100, 200, 0, 0, 0, 255, 0})),
                  {124, 76}},
        grey_case{"bpp32_masks_after_a_40_byte_header",
                  with(desc(32, 2, 1, bytes({200, 100, 50, 0, 255, 0, 0, 0})), 3, {0xFF, 0xFF00, 0xFF0000}),
                  {124, 76}},
        grey_case{"bpp32_alpha_mask_in_a_v5_header",
                  with(desc(32, 3, 1, bytes({0, 0, 255, 128, 50, 100, 200, 0, 50, 100, 200, 255})), 3,
                       {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 124),
                  {165, 255, 124}},
        grey_case{"bpp32_alpha_bit_fields_after_a_40_byte_header",
                  with(desc(32, 1, 1, bytes({0, 0, 255, 128})), 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}),
                  {165}},
        grey_case{"bpp32_v5_alpha_mask_ignored_without_bit_fields",
                  with(desc(32, 1, 1, bytes({50, 100, 200, 0})), 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 124),
                  {124}},
        grey_case{"core_header_with_bgr_palette", core_header(), {0, 124}},
        grey_case{"size_fields_not_trusted", size_fields_wrong(), {124}},
        // RLE8: a run, an absolute run padded to 16 bits, end of line, a
        // delta that skips pixels (white), end of bitmap.
        grey_case{"rle8",
                  with(desc(8, 4, 3,
                            bytes({2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 1, 2, 0, 1})),
                       1),
                  {255, 124, 255, 255, 255, 255, 255, 255, 0, 0, 124, 76}},
        // RLE4: a run alternating two nibbles, absolute nibbles, a row left
        // short (the rest white), end of bitmap.
        grey_case{"rle4",
                  with(desc(4, 5, 2, bytes({5, 0x12, 0, 0, 0, 3, 0x32, 0x10, 0, 1})), 2),
                  {76, 124, 0, 255, 255, 0, 124, 0, 124, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct bad_case {
    const char* name;
    std::string file;
    std::string message;
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

class bmp_bad : public ::testing::TestWithParam<bad_case> {};

TEST_P(bmp_bad, is_refused) { EXPECT_EQ(fixture::read_failure(GetParam().file), GetParam().message); }

std::string short_rows() {
    // Two rows of 4 bytes need 8 bytes; the size fields claim enough.
    bmp_desc s = desc(24, 1, 2, bytes({1, 2, 3, 0, 4, 5, 6}));
    s.size_fields = 1000;
    return fixture::bmp(s);
}

std::string index_beyond() {
    bmp_desc s = short_palette();  // three colours
    s.pixels = bytes({3, 0, 0, 0});
    return fixture::bmp(s);
}

std::string last_row_padding_missing() { return fixture::bmp(desc(8, 1, 2, bytes({1, 0, 0, 0, 1}))); }

INSTANTIATE_TEST_SUITE_P(
    damage, bmp_bad,
    ::testing::Values(
        bad_case{"pixel_data_shorter_than_its_rows", short_rows(),
                 "truncated BMP: the pixel data is shorter than its rows"},
        bad_case{"last_row_short", last_row_padding_missing(),
                 "truncated BMP: the pixel data is shorter than its rows"},
        bad_case{"rle_without_end_mark", fixture::bmp(with(desc(8, 2, 1, bytes({2, 1, 0, 0})), 1)),
                 "truncated BMP: the run-length data ends before its end mark"},
        bad_case{"rle_cut_in_a_command", fixture::bmp(with(desc(8, 2, 1, bytes({0, 5, 1})), 1)),
                 "truncated BMP: the run-length data ends before its end mark"},
        bad_case{"index_beyond_the_colour_table", index_beyond(),
                 "corrupt BMP: a pixel index beyond the colour table"},
        bad_case{"depth_2", fixture::bmp(desc(2, 1, 1, bytes({0, 0, 0, 0}))),
                 "unsupported BMP depth of 2 bits per pixel"},
        bad_case{"jpeg_inside", fixture::bmp(with(desc(24, 1, 1, bytes({0, 0, 0, 0})), 4)),
                 "unsupported BMP compression 4 at 24 bits per pixel"},
        bad_case{"rle8_at_4_bits", fixture::bmp(with(desc(4, 1, 1, bytes({0, 1})), 1)),
                 "unsupported BMP compression 1 at 4 bits per pixel"},
        bad_case{"gapped_mask",
                 fixture::bmp(with(desc(16, 1, 1, bytes({0, 0, 0, 0})), 3, {0x7C00, 0x0330, 0x001F})),
                 "corrupt BMP: bad bit-field masks"},
        bad_case{"width_0", fixture::bmp(desc(24, 0, 1, "")), "corrupt BMP: a width or height of 0 or below"},
        bad_case{"header_cut", fixture::bmp(desc(24, 1, 1, "")).substr(0, 30), "truncated BMP file"},
        bad_case{"header_size_20", fixture::bmp(with(desc(24, 1, 1, ""), 0, {}, 20)).substr(0, 40),
                 "unsupported BMP header of 20 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
