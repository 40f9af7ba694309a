// Sizing: the pixel size from millimetres and scale, and the resampling.
#include <gtest/gtest.h>

#include "picprep/sizing.h"

namespace {

using picprep::decimal;
using picprep::options;

// scale100 is the scale in hundredths, so 250 means 2.5. The expected size is 64 bits wide because
// the saturated result, 2 to the power 40, does not fit in the 32 bits of an input side.
struct size_case {
    const char* name;
    uint32_t in_w, in_h;
    const char* width_mm;   // or nullptr
    const char* height_mm;  // or nullptr
    uint32_t scale100;
    uint64_t out_w, out_h;
};

void PrintTo(const size_case& c, std::ostream* os) { *os << c.name; }

class output_size : public ::testing::TestWithParam<size_case> {};

TEST_P(output_size, follows_the_rounding_rules) {
    const auto& c = GetParam();
    options o;
    // A null side leaves its option unset. With one side given, the other follows the aspect of
    // the input; with neither, the input size is kept.
    if (c.width_mm) o.width_mm = picprep::parse_decimal(c.width_mm);
    if (c.height_mm) o.height_mm = picprep::parse_decimal(c.height_mm);
    o.scale100 = c.scale100;
    // The qualified name is needed because the test class is also called output_size. For 600 by
    // 400 at 10 mm and scale 2.5 the width is 10 * 100 / 2.5 = 400, and the height is 400 * 400 /
    // 600 = 266.67, rounded to 267.
    auto s = picprep::output_size(c.in_w, c.in_h, o);
    EXPECT_EQ(s.width, c.out_w);
    EXPECT_EQ(s.height, c.out_h);
}

INSTANTIATE_TEST_SUITE_P(
    cases, output_size,
    ::testing::Values(
        size_case{"unchanged_without_a_side", 600, 400, nullptr, nullptr, 250, 600, 400},
        size_case{"width_at_scale_1", 600, 400, "10", nullptr, 100, 1000, 667},
        size_case{"width_at_scale_2_5", 600, 400, "10", nullptr, 250, 400, 267},
        size_case{"height_given", 600, 400, nullptr, "5", 200, 375, 250},
        size_case{"half_a_pixel_rounds_up", 4, 4, "0.005", nullptr, 100, 1, 1},
        size_case{"given_side_at_least_1", 4, 4, "0.004", nullptr, 100, 1, 1},
        size_case{"aspect_half_rounds_up", 4, 3, "0.02", nullptr, 100, 2, 2},
        size_case{"aspect_below_half_rounds_down", 5, 3, "0.04", nullptr, 100, 4, 2},
        size_case{"other_side_at_least_1", 1000, 1, "0.1", nullptr, 100, 10, 1},
        size_case{"mm_with_many_decimals", 100, 100, "12.3456", nullptr, 300, 412, 412},
        size_case{"huge_mm_saturates", 10, 10, "999999999999999999", nullptr, 100, uint64_t{1} << 40,
                  uint64_t{1} << 40}),
    [](const auto& info) { return std::string(info.param.name); });

// px is taken row by row from the top and must hold w * h values; nothing here checks it.
picprep::grey_image picture(uint32_t w, uint32_t h, std::vector<uint8_t> px) {
    picprep::grey_image g;
    g.width = w;
    g.height = h;
    g.px = std::move(px);
    return g;
}

// Asks for the output rows in order from the top and joins them into one list. The bytes are
// widened to int so that a failed comparison prints numbers rather than characters.
std::vector<int> resized(const picprep::grey_image& g, uint32_t w, uint32_t h) {
    picprep::resampler r(g, w, h);
    std::vector<int> out;
    // One buffer of the output width serves all rows, so the resampler has to write each of its w
    // values on every call.
    std::vector<uint8_t> row(w);
    for (uint32_t y = 0; y < h; ++y) {
        r.row(y, row.data());
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Both pictures are flat lists, row by row: in holds in_w * in_h values and out holds out_w *
// out_h.
struct resample_case {
    const char* name;
    uint32_t in_w, in_h;
    std::vector<uint8_t> in;
    uint32_t out_w, out_h;
    std::vector<int> out;
};

void PrintTo(const resample_case& c, std::ostream* os) { *os << c.name; }

class resampling : public ::testing::TestWithParam<resample_case> {};

// Shrinking 0, 90, 255 to two pixels gives each 1.5 source pixels: (0 + 90/2)/1.5 = 30 and (90/2 +
// 255)/1.5 = 200. Enlarging 0, 200 to four puts pixel 1 at 1.5 * 2/4 - 0.5 = 0.25, hence 50, while
// pixel 0 falls at -0.25 and is clamped to the first source pixel.
TEST_P(resampling, gives_the_hand_worked_values) {
    const auto& c = GetParam();
    EXPECT_EQ(resized(picture(c.in_w, c.in_h, c.in), c.out_w, c.out_h), c.out);
}

// Shrinking: each output pixel is the mean of the area it covers, partly
// covered source pixels weighted by the part. Enlarging: pixel centres
// aligned, source position (j + 1/2) * in / out - 1/2, clamped at the edges.
INSTANTIATE_TEST_SUITE_P(
    cases, resampling,
    ::testing::Values(
        resample_case{"same_size_is_a_copy", 3, 1, {7, 8, 9}, 3, 1, {7, 8, 9}},
        resample_case{"halving_averages_pairs", 4, 1, {0, 100, 200, 255}, 2, 1, {50, 228}},
        resample_case{"shrink_weighs_partly_covered_pixels", 3, 1, {0, 90, 255}, 2, 1, {30, 200}},
        resample_case{"mean_rounds_half_up", 2, 1, {0, 1}, 1, 1, {1}},
        resample_case{"two_by_two_to_one", 2, 2, {0, 255, 255, 255}, 1, 1, {191}},
        resample_case{"shrink_columns", 1, 3, {0, 90, 255}, 1, 2, {30, 200}},
        resample_case{"enlarge_interpolates", 2, 1, {0, 200}, 4, 1, {0, 50, 150, 200}},
        resample_case{"enlarge_by_3", 2, 1, {0, 255}, 6, 1, {0, 0, 85, 170, 255, 255}},
        resample_case{"enlarge_one_pixel_is_flat", 1, 1, {77}, 3, 2, {77, 77, 77, 77, 77, 77}},
        resample_case{"enlarge_both_axes", 2, 2, {0, 200, 200, 200}, 4, 4,
                      {0, 50, 150, 200, 50, 88, 163, 200, 150, 163, 188, 200, 200, 200, 200, 200}},
        resample_case{"shrink_one_axis_enlarge_the_other", 4, 1, {0, 100, 200, 255}, 2, 2, {50, 228, 50, 228}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
