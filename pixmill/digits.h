// Decimal formatting of the 16-bit numbers that fill the stroke files and
// the engraving program: tens of millions of them in a large picture, so
// printf is too slow for it.
#pragma once

#include <cstdint>
#include <cstring>

namespace pixmill {

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v (0..65535) at o, no leading zeros; returns the end.
inline uint8_t* put_u16(uint8_t* o, unsigned v) {
    if (v >= 10000) {
        *o++ = static_cast<uint8_t>('0' + v / 10000);
        v %= 10000;
        std::memcpy(o, digit_pairs + 2 * (v / 100), 2);
        std::memcpy(o + 2, digit_pairs + 2 * (v % 100), 2);
        return o + 4;
    }
    if (v >= 100) {
        unsigned hi = v / 100;
        if (hi >= 10) {
            std::memcpy(o, digit_pairs + 2 * hi, 2);
            o += 2;
        } else {
            *o++ = static_cast<uint8_t>('0' + hi);
        }
        std::memcpy(o, digit_pairs + 2 * (v % 100), 2);
        return o + 2;
    }
    if (v >= 10) {
        std::memcpy(o, digit_pairs + 2 * v, 2);
        return o + 2;
    }
    *o = static_cast<uint8_t>('0' + v);
    return o + 1;
}

}  // namespace pixmill
