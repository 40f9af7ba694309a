// The PNG reader: every colour type and bit depth, transparency, Adam7, and
// the damage that must stop a run.
#include <gtest/gtest.h>
#include <png.h>

#include "picprep/tests/fixtures.h"

namespace {

using fixture::png_desc;

// One row of the table below. The samples in desc count channels while grey counts pixels, so the
// six grey-alpha samples of grey_alpha8 stand against three expected greys.
struct grey_case {
    const char* name;
    png_desc desc;
    std::vector<int> grey;
};

// The picture is one row high, so samples must hold w times the channels of the colour type. Below
// 8 bits each entry is still one unpacked sample: grey2 passes 0, 1, 2, 3 rather than a packed
// byte.
png_desc make(int colour, int depth, uint32_t w, std::vector<uint32_t> samples) {
    png_desc s;
    s.colour_type = colour;
    s.depth = depth;
    s.width = w;
    s.height = 1;
    s.samples = std::move(samples);
    return s;
}

// Takes and returns the description by value so that it can wrap make() inside the table. The key
// is given at the stored depth: grey2 uses key 1, not the 85 that sample 1 becomes once scaled to
// 8 bits.
png_desc with_key(png_desc s, std::vector<uint16_t> key) {
    s.key = std::move(key);
    return s;
}

// Entry 0 black, 1 white, 2 (200,100,50), 3 red at alpha 128.
png_desc palette(int depth, uint32_t w, std::vector<uint32_t> indices) {
    png_desc s = make(PNG_COLOR_TYPE_PALETTE, depth, w, std::move(indices));
    s.palette = {0, 0, 0, 255, 255, 255, 200, 100, 50, 255, 0, 0};
    // Entry 3 tests the order of compositing and luma. At alpha 128 red stays 255, and green and
    // blue become (0*128 + 255*127 + 127)/255 = 127. The luma is then (299*255 + 587*127 + 114*127
    // + 500)/1000 = 165, the value expected wherever index 3 appears.
    s.alphas = {255, 255, 255, 128};
    // One-bit indices reach two entries, and PNG allows neither a palette longer than the depth
    // can address nor more alphas than palette entries. Both lists are therefore cut to entries 0
    // and 1, that is 6 bytes and 2 alphas.
    if (depth == 1) {
        s.palette.resize(6);
        s.alphas.resize(2);
    }
    return s;
}

// GoogleTest finds this by argument-dependent lookup and prints the name of the case instead of a
// dump of the struct's bytes.
void PrintTo(const grey_case& c, std::ostream* os) { *os << c.name; }

class png_grey : public ::testing::TestWithParam<grey_case> {};

// Comparing whole vectors makes a wrong number of pixels fail as well as a wrong grey.
TEST_P(png_grey, reads_the_grey_of_the_integer_rules) {
    const auto& c = GetParam();
    EXPECT_EQ(fixture::values(fixture::read_grey(fixture::png(c.desc))), c.grey);
}

// Expected values worked out by hand: 16-bit (v*255+32767)/65535, alpha
// (c*a + 255*(255-a) + 127)/255 per channel, luma (299R+587G+114B+500)/1000.
INSTANTIATE_TEST_SUITE_P(
    colour_types, png_grey,
    ::testing::Values(
        grey_case{"grey1", make(PNG_COLOR_TYPE_GRAY, 1, 3, {0, 1, 0}), {0, 255, 0}},
        grey_case{"grey2", make(PNG_COLOR_TYPE_GRAY, 2, 4, {0, 1, 2, 3}), {0, 85, 170, 255}},
        grey_case{"grey4", make(PNG_COLOR_TYPE_GRAY, 4, 3, {0, 7, 15}), {0, 119, 255}},
        grey_case{"grey8", make(PNG_COLOR_TYPE_GRAY, 8, 3, {0, 77, 255}), {0, 77, 255}},
        grey_case{"grey16_rounds_to_nearest",
                  make(PNG_COLOR_TYPE_GRAY, 16, 6, {0, 0x00FF, 0x0101, 0x7F80, 0x8000, 0xFFFF}),
                  {0, 1, 1, 127, 128, 255}},
        grey_case{"grey8_colour_key_is_white",
                  with_key(make(PNG_COLOR_TYPE_GRAY, 8, 3, {77, 78, 0}), {77}), {255, 78, 0}},
        grey_case{"grey16_key_compares_all_16_bits",
                  with_key(make(PNG_COLOR_TYPE_GRAY, 16, 2, {0x1234, 0x1235}), {0x1234}), {255, 18}},
        grey_case{"grey2_key_at_the_stored_depth",
                  with_key(make(PNG_COLOR_TYPE_GRAY, 2, 3, {1, 2, 0}), {1}), {255, 170, 0}},
        grey_case{"grey_alpha8", make(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 3, {100, 0, 100, 255, 100, 128}),
                  {255, 100, 177}},
        grey_case{"grey_alpha16", make(PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2, {0x6464, 0x8080, 0, 0xFFFF}),
                  {177, 0}},
        grey_case{"rgb8", make(PNG_COLOR_TYPE_RGB, 8, 4, {200, 100, 50, 255, 0, 0, 0, 255, 0, 0, 0, 255}),
                  {124, 76, 150, 29}},
        grey_case{"rgb8_colour_key_is_white",
                  with_key(make(PNG_COLOR_TYPE_RGB, 8, 2, {0, 255, 0, 0, 255, 1}), {0, 255, 0}), {255, 150}},
        grey_case{"rgb16", make(PNG_COLOR_TYPE_RGB, 16, 2, {0xFFFF, 0, 0, 0x8000, 0x8000, 0x8000}),
                  {76, 128}},
        grey_case{"rgba8_composited_per_channel_before_luma",
                  make(PNG_COLOR_TYPE_RGB_ALPHA, 8, 3, {255, 0, 0, 128, 0, 0, 0, 0, 200, 100, 50, 255}),
                  {165, 255, 124}},
        grey_case{"rgba16", make(PNG_COLOR_TYPE_RGB_ALPHA, 16, 2, {0xFFFF, 0, 0, 0x8080, 0, 0, 0, 0xFFFF}),
                  {165, 0}},
        grey_case{"palette1", palette(1, 3, {1, 0, 1}), {255, 0, 255}},
        grey_case{"palette2", palette(2, 4, {0, 1, 2, 3}), {0, 255, 124, 165}},
        grey_case{"palette4", palette(4, 4, {3, 2, 1, 0}), {165, 124, 255, 0}},
        grey_case{"palette8", palette(8, 4, {2, 3, 0, 1}), {124, 165, 0, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture whose grey at (x, y) is 3x + 20y + 1, in three colour types.
png_desc pattern(int colour, uint32_t w, uint32_t h, bool interlace) {
    png_desc s;
    s.colour_type = colour;
    s.width = w;
    s.height = h;
    s.interlace = interlace;
    // The RGBA variant is stored at 16 bits, so its pixels take 8 bytes where the other two types
    // take one. Adam7 placement is thus tested with both pixel sizes.
    s.depth = colour == PNG_COLOR_TYPE_RGB_ALPHA ? 16 : 8;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Two pixels of a row set can share a value only when their columns differ by a
            // multiple of 20. The interlaced cases are at most 11 wide, so each of their pixels
            // has its own value and a misplaced one shows.
            uint32_t v = 3 * x + 20 * y + 1;
            if (colour == PNG_COLOR_TYPE_RGB_ALPHA) {
                // v * 257 puts the same byte in both halves, and (v*257*255 + 32767)/65535 gives
                // back exactly v. Full alpha keeps the compositing from changing it.
                s.samples.insert(s.samples.end(), {v * 257, v * 257, v * 257, 0xFFFF});
            } else {
                s.samples.push_back(v);
            }
        }
    // Entry i is the grey (i, i, i). The luma weights add up to 1000, so its luma is i again and
    // the index equals the expected grey.
    if (colour == PNG_COLOR_TYPE_PALETTE)
        for (int i = 0; i < 256; ++i) s.palette.insert(s.palette.end(), 3, static_cast<uint8_t>(i));
    return s;
}

// Sizes must keep the pattern within 8 bits, or the comparison with 3x + 20y + 1 no longer holds.
// The highest value here is in the 10 by 12 case: 27 + 220 + 1 = 248.
struct adam7_case {
    const char* name;
    int colour;
    uint32_t w, h;
};

void PrintTo(const adam7_case& c, std::ostream* os) { *os << c.name; }

class png_adam7 : public ::testing::TestWithParam<adam7_case> {};

TEST_P(png_adam7, places_every_pass_pixel) {
    const auto& c = GetParam();
    std::string format;
    auto g = fixture::read_grey(fixture::png(pattern(c.colour, c.w, c.h, true)), &format);
    // Shows that the file really was interlaced. Without this the test would also pass on a plain
    // row-by-row file.
    EXPECT_NE(format.find("interlaced"), std::string::npos);
    // These are assertions that stop the test, because the loop below indexes the picture by the
    // size of the case.
    ASSERT_EQ(g.width, c.w);
    ASSERT_EQ(g.height, c.h);
    for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x) EXPECT_EQ(g.row(y)[x], 3 * x + 20 * y + 1) << x << "," << y;
}

// A 2 by 3 picture leaves passes 2, 3 and 4 without pixels, since they start at column 4, row 4
// and column 2. A single pixel lies in pass 1 alone. The three larger sizes have pixels in all
// seven passes.
INSTANTIATE_TEST_SUITE_P(
    sizes, png_adam7,
    ::testing::Values(adam7_case{"one_pixel_grey", PNG_COLOR_TYPE_GRAY, 1, 1},
                      adam7_case{"narrow_passes_empty_grey", PNG_COLOR_TYPE_GRAY, 2, 3},
                      adam7_case{"all_passes_grey", PNG_COLOR_TYPE_GRAY, 9, 11},
                      adam7_case{"all_passes_palette", PNG_COLOR_TYPE_PALETTE, 11, 9},
                      adam7_case{"all_passes_rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 10, 12}),
    [](const auto& info) { return std::string(info.param.name); });

// Offset of the CRC of the first chunk of a type.
size_t crc_of(const std::string& png, const char* type) {
    // Finds the first place where the four letters occur, so the type must not turn up by chance
    // in earlier bytes.
    size_t at = png.find(type);
    EXPECT_NE(at, std::string::npos) << type;
    uint32_t len = 0;
    // The big-endian length stands in the four bytes before the type and counts the data alone.
    // For IEND it is 0, which puts the CRC right after the type. The cast keeps bytes above 127
    // from being sign-extended into the sum.
    for (size_t k = at - 4; k < at; ++k) len = len << 8 | static_cast<uint8_t>(png[k]);
    return at + 4 + len;
}

TEST(png_damage, is_refused) {
    png_desc s = pattern(PNG_COLOR_TYPE_GRAY, 40, 30, false);
    s.text_chunk = true;
    const std::string good = fixture::png(s);
    // The intact file has to read first, so that the failures below can be put down to the damage.
    ASSERT_EQ(fixture::read_failure(good), "");

    for (const char* type : {"tEXt", "IDAT", "IEND"}) {
        // tEXt is ancillary: libpng alone would only warn about it.
        std::string bad = good;
        // Flips one bit of the stored CRC and leaves the chunk's data intact, so nothing but the
        // checksum comparison can notice it.
        bad[crc_of(good, type)] ^= 1;
        EXPECT_NE(fixture::read_failure(bad).find("CRC error"), std::string::npos)
            << type << ": " << fixture::read_failure(bad);
    }
    // This is the offset of the type, so the cut at idat + 20 keeps the type and 16 bytes after
    // it. The cut at 20 falls in the header chunk: 8 bytes of signature, 8 of length and type,
    // then the width without the height.
    size_t idat = good.find("IDAT");
    EXPECT_EQ(fixture::read_failure(good.substr(0, idat + 20)), "truncated PNG file");
    EXPECT_EQ(fixture::read_failure(good.substr(0, 20)), "truncated PNG file");
    // The image data complete, the end chunk missing.
    EXPECT_EQ(fixture::read_failure(good.substr(0, good.size() - 12)), "truncated PNG file");
}

TEST(png_damage, palette_index_beyond_the_palette_is_refused) {
    // Four bits can store indices up to 15 but this palette has four entries, which makes 4 the
    // first index out of range.
    png_desc s = palette(4, 3, {0, 1, 4});
    EXPECT_EQ(fixture::read_failure(fixture::png(s)), "corrupt PNG: a palette index beyond the palette");
}

}  // namespace
