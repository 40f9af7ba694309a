// The PNM reader: PBM, PGM, PPM, plain and raw, any maxval.
#include <gtest/gtest.h>

#include "picprep/tests/fixtures.h"

namespace {

// In the expected greys a PBM bit of 1 is black, so it becomes 0. In the raw case a row of 10
// pixels takes two bytes: 0xA0 0x40 gives black at columns 0, 2 and 9, and the low six bits of the
// second byte are padding.
struct pnm_case {
    const char* name;
    std::string file;
    uint32_t width, height;
    std::vector<int> grey;
};

void PrintTo(const pnm_case& c, std::ostream* os) { *os << c.name; }

class pnm_grey : public ::testing::TestWithParam<pnm_case> {};

// The size is compared apart from the greys, because the flat list alone could not tell 3 by 2
// from 2 by 3. As a worked case, ppm_raw_maxval_15 scales 15, 0, 8 to 255, 0, 136, with (8*255 +
// 7)/15 = 136, and the luma is (76245 + 15504 + 500)/1000 = 92.
TEST_P(pnm_grey, reads_the_grey_of_the_maxval_rule) {
    const auto& c = GetParam();
    auto g = fixture::read_grey(c.file);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(fixture::values(g), c.grey);
}

// Builds raw pixel data from numbers. A zero byte is kept as data here, whereas a string literal
// turned into a std::string would end at it.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

// (v*255 + M/2) / M: maxval 1000 gives 0, 128, 255, 1 for 0, 500, 1000, 2;
// maxval 300 gives 128 for 150; luma(200, 100, 50) = 124.
INSTANTIATE_TEST_SUITE_P(
    kinds, pnm_grey,
    ::testing::Values(
        pnm_case{"pbm_plain_1_is_black", "P1\n3 2\n1 0 1\n0 1 0\n", 3, 2, {0, 255, 0, 255, 0, 255}},
        pnm_case{"pbm_plain_digits_unseparated_and_comments", "P1 # size next\n4 1 #x\n01#y\n10", 4, 1,
                 {255, 0, 0, 255}},
        pnm_case{"pgm_plain_maxval_1000", "P2\n4 1\n1000\n0 500 1000 2\n", 4, 1, {0, 128, 255, 1}},
        pnm_case{"pgm_plain_maxval_1", "P2 2 1 1 0 1", 2, 1, {0, 255}},
        pnm_case{"ppm_plain", "P3\n2 1\n255\n200 100 50  255 255 255\n", 2, 1, {124, 255}},
        pnm_case{"pbm_raw_rows_start_on_a_byte", "P4\n10 2\n" + bytes({0xA0, 0x40, 0x01, 0xC0}), 10, 2,
                 {0, 255, 0, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0}},
        pnm_case{"pgm_raw_8", "P5\n3 1\n255\n" + bytes({0, 77, 255}), 3, 1, {0, 77, 255}},
        pnm_case{"pgm_raw_maxval_300_two_bytes", "P5 2 1 300\n" + bytes({0, 150, 1, 44}), 2, 1, {128, 255}},
        pnm_case{"pgm_raw_maxval_65535", "P5 3 1 65535 " + bytes({0x80, 0x00, 0x7F, 0x80, 0xFF, 0xFF}), 3, 1,
                 {128, 127, 255}},
        pnm_case{"pgm_raw_first_data_byte_is_whitespace", "P5 2 1 255\n" + bytes({10, 32}), 2, 1, {10, 32}},
        pnm_case{"ppm_raw_8", "P6\n2 1\n255\n" + bytes({200, 100, 50, 0, 0, 255}), 2, 1, {124, 29}},
        pnm_case{"ppm_raw_16", "P6 1 1 65535\n" + bytes({0xFF, 0xFF, 0, 0, 0, 0}), 1, 1, {76}},
        pnm_case{"ppm_raw_maxval_15", "P6 1 1 15\n" + bytes({15, 0, 8}), 1, 1, {92}}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is the full text of the failure, compared exactly, so rewording an error in the
// reader means changing it here too.
struct bad_case {
    const char* name;
    std::string file;
    std::string message;
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

class pnm_bad : public ::testing::TestWithParam<bad_case> {};

// read_failure gives an empty string for a file that reads, so a damaged file that is wrongly
// accepted fails here as well.
TEST_P(pnm_bad, is_refused) { EXPECT_EQ(fixture::read_failure(GetParam().file), GetParam().message); }

// The raw truncations are one byte short: 3 by 2 greys need 6 bytes, as does one RGB pixel at two
// bytes a channel, and both get 5. The range cases sit next to their limits: sample 101 over
// maxval 100, and maxval 0 and 65536 on either side of 1..65535. The huge width does not fit in 32
// bits.
INSTANTIATE_TEST_SUITE_P(
    damage, pnm_bad,
    ::testing::Values(
        bad_case{"plain_truncated", "P2 3 1 255 1 2", "truncated PNM file"},
        bad_case{"raw_truncated", "P5 3 2 255\n" + std::string(5, 'x'), "truncated PNM file"},
        bad_case{"raw_16_truncated", "P6 1 1 65535\n" + std::string(5, 'x'), "truncated PNM file"},
        bad_case{"header_truncated", "P6 1", "truncated PNM file"},
        bad_case{"plain_sample_above_maxval", "P2 2 1 10 5 11", "corrupt PNM: a sample above maxval"},
        bad_case{"raw_sample_above_maxval", "P5 1 1 100\n" + bytes({101}), "corrupt PNM: a sample above maxval"},
        bad_case{"pbm_other_digit", "P1 2 1 0 2", "corrupt PNM: a PBM pixel other than 0 or 1"},
        bad_case{"maxval_0", "P2 1 1 0 0", "corrupt PNM: maxval out of 1..65535"},
        bad_case{"maxval_65536", "P5 1 1 65536 xx", "corrupt PNM: maxval out of 1..65535"},
        bad_case{"width_0", "P5 0 1 255 ", "corrupt PNM: a width or height of 0"},
        bad_case{"letters_for_a_size", "P5 a 1 255 ", "corrupt PNM: no width"},
        bad_case{"huge_size", "P5 99999999999 1 255 ", "corrupt PNM: width too large"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
