// The JPEG reader: libjpeg's accurate-DCT RGB reduced by the luma rule; CMYK
// and YCCK refused; damage fatal.
#include <gtest/gtest.h>

#include "picprep/tests/fixtures.h"

namespace {

fixture::jpeg_desc photo(int components, uint32_t w = 37, uint32_t h = 21) {
    fixture::jpeg_desc s;
    s.width = w;
    s.height = h;
    s.components = components;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                s.samples.push_back(static_cast<uint8_t>((x * 7 + y * 13 + static_cast<uint32_t>(c) * 90) % 256));
    return s;
}

TEST(jpeg_reader, colour_is_the_luma_of_the_accurate_dct_rgb) {
    std::string data = fixture::jpeg(photo(3));
    std::string format;
    auto g = fixture::read_grey(data, &format);
    EXPECT_EQ(format, "JPEG (colour)");
    auto want = fixture::jpeg_luma(data);
    ASSERT_EQ(g.width, 37u);
    ASSERT_EQ(g.height, 21u);
    EXPECT_EQ(g.px, want.px);
}

TEST(jpeg_reader, grey_is_read_as_its_samples) {
    std::string data = fixture::jpeg(photo(1));
    std::string format;
    auto g = fixture::read_grey(data, &format);
    EXPECT_EQ(format, "JPEG (grey)");
    EXPECT_EQ(g.px, fixture::jpeg_luma(data).px);
}

TEST(jpeg_reader, flat_colour_gives_its_luma) {
    // At quality 100 a flat (200, 100, 50) survives the DCT unchanged.
    fixture::jpeg_desc s;
    s.width = s.height = 16;
    s.quality = 100;
    for (int i = 0; i < 256; ++i) s.samples.insert(s.samples.end(), {200, 100, 50});
    auto g = fixture::read_grey(fixture::jpeg(s));
    for (uint8_t v : g.px) EXPECT_NEAR(v, 124, 1);
}

TEST(jpeg_reader, cmyk_and_ycck_are_refused) {
    auto cmyk = photo(4, 8, 8);
    EXPECT_EQ(fixture::read_failure(fixture::jpeg(cmyk)), "CMYK and YCCK JPEGs are not supported");
    cmyk.ycck = true;
    EXPECT_EQ(fixture::read_failure(fixture::jpeg(cmyk)), "CMYK and YCCK JPEGs are not supported");
}

TEST(jpeg_reader, damage_is_refused_where_libjpeg_only_warns) {
    const std::string good = fixture::jpeg(photo(3, 64, 64));
    ASSERT_EQ(fixture::read_failure(good), "");
    // Cut inside the entropy-coded data: libjpeg warns and pads.
    std::string cut = fixture::read_failure(good.substr(0, good.size() * 2 / 3));
    EXPECT_NE(cut.find("Premature end of JPEG file"), std::string::npos) << cut;
    // Without its end marker only.
    std::string no_eoi = fixture::read_failure(good.substr(0, good.size() - 2));
    EXPECT_NE(no_eoi.find("Premature end of JPEG file"), std::string::npos) << no_eoi;
    // Stray bytes between the first two header segments.
    ASSERT_EQ(good.substr(2, 2), "\xFF\xE0");
    size_t next = 4 + (static_cast<uint8_t>(good[4]) << 8 | static_cast<uint8_t>(good[5]));
    std::string stray = good.substr(0, next) + "\x12\x34" + good.substr(next);
    std::string e = fixture::read_failure(stray);
    EXPECT_NE(e.find("Corrupt JPEG data: 2 extraneous bytes"), std::string::npos) << e;
    // A flipped byte in the entropy-coded data.
    std::string flipped = good;
    flipped[good.size() / 2] = '\xFF';
    flipped[good.size() / 2 + 1] = '\xD0';
    EXPECT_NE(fixture::read_failure(flipped).find("Corrupt JPEG data"), std::string::npos)
        << fixture::read_failure(flipped);
    // A header cut short.
    EXPECT_NE(fixture::read_failure(good.substr(0, 40)), "");
}

}  // namespace
