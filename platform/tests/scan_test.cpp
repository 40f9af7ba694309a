// The long scanner against the C library's rules for strtol with base 0
// (and a given base): prefixes, signs, saturation, where it stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/scan.h"

namespace {

struct long_case {
    const char* text;
    int base;
    bool found;
    int64_t value;
    size_t stop;  // characters consumed
};

TEST(scan_long, reads_as_strtol_does_and_never_takes_0b) {
    const long_case cases[] = {
        {"123,4", 0, true, 123, 3},
        {"  -42x", 0, true, -42, 5},
        {"+7", 0, true, 7, 2},
        {"0x1F,", 0, true, 31, 4},
        {"0X", 0, true, 0, 1},  // "0x" without a hex digit: the 0 alone
        {"017", 0, true, 15, 3},
        {"019", 0, true, 1, 2},   // octal stops at 9
        {"0b101", 0, true, 0, 1},  // no binary prefix, whatever the library's version
        {"99999999999999999999", 0, true, INT64_MAX, 20},
        {"-99999999999999999999", 0, true, INT64_MIN, 21},
        {"-9223372036854775808", 0, true, INT64_MIN, 20},
        {"017", 10, true, 17, 3},
        {"0x10", 10, true, 0, 1},
        {"", 0, false, -1, 0},
        {"-", 0, false, -1, 0},
        {"x12", 0, false, -1, 0},
        {"+-5", 0, false, -1, 0},
    };
    for (const auto& c : cases) {
        const char* p = c.text;
        int64_t v = -1;
        EXPECT_EQ(plat::scan_long(p, v, c.base), c.found) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.stop) << c.text;
    }
}

}  // namespace
