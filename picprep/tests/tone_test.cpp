// The tone step: threshold, Otsu and both dithers on small grey pictures,
// against values worked out by hand.
#include <gtest/gtest.h>

#include "picprep/tone.h"

namespace {

using picprep::tone_kind;

// Runs the tone step over rows of grey; '#' black, '.' white per pixel.
std::vector<std::string> tone(tone_kind kind, int level, uint32_t width, const std::vector<std::vector<uint8_t>>& rows,
                              uint64_t* black = nullptr) {
    picprep::toner t(kind, level, width);
    std::vector<std::string> out;
    for (const auto& r : rows) {
        std::vector<uint8_t> bits((width + 7) / 8 + 1, 0x5A);  // a guard byte past the row
        t.row(r.data(), bits.data());
        std::string s;
        for (uint32_t x = 0; x < width; ++x) s += (bits[x / 8] >> (7 - x % 8)) & 1 ? '.' : '#';
        out.push_back(s);
        EXPECT_EQ(bits.back(), 0x5A) << "wrote past the row";
    }
    if (black) *black = t.black();
    return out;
}

using rows = std::vector<std::string>;

TEST(threshold, is_black_below_the_level) {
    std::vector<std::vector<uint8_t>> g = {{0, 127, 128, 255}};
    EXPECT_EQ(tone(tone_kind::threshold, 128, 4, g), rows{"##.."});
    EXPECT_EQ(tone(tone_kind::threshold, 0, 4, g), rows{"...."});
    EXPECT_EQ(tone(tone_kind::threshold, 255, 4, g), rows{"###."});
}

TEST(threshold, otsu_level_is_black_at_and_below) {
    std::vector<std::vector<uint8_t>> g = {{99, 100, 101}};
    EXPECT_EQ(tone(tone_kind::otsu, 100, 3, g), rows{"##."});
}

TEST(threshold, counts_black_pixels_and_keeps_bits_past_the_width) {
    uint64_t black = 0;
    picprep::toner t(tone_kind::threshold, 128, 3);
    std::vector<uint8_t> grey = {0, 200, 0};
    uint8_t bits = 0x1F;  // the five padding bits must stay as they are
    t.row(grey.data(), &bits);
    t.row(grey.data(), &bits);
    black = t.black();
    EXPECT_EQ(bits, 0x5F);
    EXPECT_EQ(black, 4u);
}

struct otsu_case {
    const char* name;
    std::vector<std::pair<int, uint64_t>> bins;
    int t;
};

void PrintTo(const otsu_case& c, std::ostream* os) { *os << c.name; }

class otsu : public ::testing::TestWithParam<otsu_case> {};

TEST_P(otsu, picks_the_smallest_maximiser) {
    uint64_t hist[256] = {};
    for (auto [v, n] : GetParam().bins) hist[v] = n;
    EXPECT_EQ(picprep::otsu(hist), GetParam().t);
}

// Variance up to a constant: (s0 N - S n0)^2 / (n0 (N - n0)).
// {0, 100, 200, 200}: k = 0..99 gives 500^2/3, k = 100..199 gives 600^2/4.
// {50, 50, 60, 60, 200}: k = 50 gives 340^2/6, k = 60 gives 580^2/4.
// {0, 100, 200}: k = 0 and k = 100 both give 300^2/2: the smaller wins.
INSTANTIATE_TEST_SUITE_P(
    histograms, otsu,
    ::testing::Values(otsu_case{"two_values_gap_start", {{0, 5}, {255, 5}}, 0},
                      otsu_case{"two_values_anywhere", {{30, 1}, {220, 9}}, 30},
                      otsu_case{"one_value", {{77, 10}}, 0},
                      otsu_case{"empty", {}, 0},
                      otsu_case{"upper_pair", {{0, 1}, {100, 1}, {200, 2}}, 100},
                      otsu_case{"lower_pairs", {{50, 2}, {60, 2}, {200, 1}}, 60},
                      otsu_case{"exact_tie_takes_the_smaller", {{0, 1}, {100, 1}, {200, 1}}, 0},
                      otsu_case{"counts_beyond_32_bits", {{0, 3ull << 31}, {128, 1ull << 31}, {255, 3ull << 31}}, 0},
                      otsu_case{"counts_of_a_4_gigapixel_picture",
                                {{10, 1ull << 30}, {11, 1ull << 30}, {240, (1ull << 31) - 1}}, 11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(floyd_steinberg, diffuses_right_and_down_by_hand) {
    // (0,0) 100 black, e 100: right +43, below +31, below right +6.
    // (1,0) 143 white, e -112: below left -21, below -35.
    // (0,1) 110 black, e 110: right +48; (1,1) 100 + 6 - 35 + 48 = 119 black.
    EXPECT_EQ(tone(tone_kind::fs, 0, 2, {{100, 100}, {100, 100}}), (rows{"#.", "##"}));
    // One row: 100 black (+43), 143 white (-49), 51 black.
    EXPECT_EQ(tone(tone_kind::fs, 0, 3, {{100, 100, 100}}), rows{"#.#"});
}

TEST(floyd_steinberg, shares_truncate_toward_zero) {
    // 200 white, e -55: -385/16 is -24 toward zero (-25 rounded down), so
    // the next pixel is 152 - 24 = 128, white.
    EXPECT_EQ(tone(tone_kind::fs, 0, 2, {{200, 152}}), rows{".."});
}

TEST(floyd_steinberg, values_are_not_clamped) {
    // 127 black, e 127: +55; 305 white, e +50 (not 0): +21; 110 + 21 = 131 white.
    EXPECT_EQ(tone(tone_kind::fs, 0, 3, {{127, 250, 110}}), rows{"#.."});
}

TEST(floyd_steinberg, shares_outside_the_picture_are_dropped) {
    // The right edge pixel's error would wrap to the next row's first pixel
    // if it were not dropped: 100 black at (0,0) gives (0,1) +31; (0,1) is
    // 96 + 31 = 127, black; with a wrapped share it would be white.
    EXPECT_EQ(tone(tone_kind::fs, 0, 1, {{100}, {96}}), (rows{"#", "#"}));
    EXPECT_EQ(tone(tone_kind::fs, 0, 2, {{255, 100}, {97, 255}}), (rows{".#", "#."}));
}

TEST(atkinson, spreads_an_eighth_to_six_neighbours) {
    // 100 black, e 100 -> 12 each: x1 112 black -> 14 each: x2 100+12+14 =
    // 126 black -> 15: x3 100 + 14 + 15 = 129 white.
    EXPECT_EQ(tone(tone_kind::atkinson, 0, 4, {{100, 100, 100, 100}}), rows{"###."});
    // A column: (0,2) gets 12 from two rows up and 14 from the row above:
    // 110 + 26 = 136, white; without the (x, y+2) share it would be black.
    EXPECT_EQ(tone(tone_kind::atkinson, 0, 1, {{100}, {100}, {110}}), (rows{"#", "#", "."}));
}

TEST(atkinson, eighths_truncate_toward_zero_and_the_rest_is_dropped) {
    // 250 white, e -5: -5/8 is 0 (-1 rounded down), so 128 stays white.
    EXPECT_EQ(tone(tone_kind::atkinson, 0, 2, {{250, 128}}), rows{".."});
    // Below left: (1,0) 100 black gives (0,1) +12: 116 + 12 = 128 white.
    EXPECT_EQ(tone(tone_kind::atkinson, 0, 2, {{255, 100}, {116, 255}}), (rows{".#", ".."}));
}

}  // namespace
