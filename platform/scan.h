// Number conversions as the C library's scanf does them on glibc, written
// out so that they do not depend on the library's version (a newer one takes
// "0b" in "%i"): "%i" with its 0x and 0 prefixes, "%u" decimal, and "%lf" on
// decimal text only. Each skips C white space first and returns false when
// no number starts there (the variable is then left alone).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/numtext.h"

namespace plat {

namespace scan_detail {

inline int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Blanks and a sign, then the magnitude in `base` (0: by prefix) from the
// text [p, end). The magnitude saturates at 2^64 - 1 (`over` tells that it
// did). p is left after the number.
inline bool magnitude(const char*& p, const char* end, int base, bool& neg, uint64_t& mag, bool& over) {
    auto at = [&](const char* q) { return q < end ? *q : '\0'; };
    while (p < end && c_blank(*p)) ++p;
    neg = false;
    mag = 0;
    over = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    if (base == 0) {
        base = 10;
        if (at(p) == '0') {
            base = 8;
            // "0x" counts as a prefix only with a hex digit after it;
            // otherwise the "0" alone is the number.
            if ((at(p + 1) == 'x' || at(p + 1) == 'X') && digit_value(at(p + 2)) < 16) {
                base = 16;
                p += 2;
            }
        }
    }
    if (digit_value(at(p)) >= base) return false;
    const auto b = static_cast<uint64_t>(base);
    for (; p < end && digit_value(*p) < base; ++p) {
        auto d = static_cast<uint64_t>(digit_value(*p));
        if (over || mag > (UINT64_MAX - d) / b) {
            over = true;
            continue;
        }
        mag = mag * b + d;
    }
    return true;
}

}  // namespace scan_detail

// "%u" into a 16-bit variable over [p, end): decimal, taken as a 64-bit
// unsigned long that sticks at 2^64 - 1, a minus negating it modulo 2^64,
// then cut to 16 bits. p is left after the number.
inline bool scan_u16(const char*& p, const char* end, uint16_t& v) {
    bool neg, over;
    uint64_t mag;
    if (!scan_detail::magnitude(p, end, 10, neg, mag, over)) return false;
    uint64_t r = over ? UINT64_MAX : (neg ? 0 - mag : mag);
    v = static_cast<uint16_t>(r);
    return true;
}

inline bool scan_u16(const char* s, uint16_t& v) { return scan_u16(s, s + std::strlen(s), v); }

// "%i" into a 16-bit variable: a 64-bit long that sticks at its limits, cut
// to 16 bits.
inline bool scan_i16(const char* s, int16_t& v) {
    bool neg, over;
    uint64_t mag;
    const char* p = s;
    if (!scan_detail::magnitude(p, s + std::strlen(s), 0, neg, mag, over)) return false;
    int64_t r;
    if (neg) {
        r = over || mag > (uint64_t{1} << 63) ? INT64_MIN : static_cast<int64_t>(0 - mag);
    } else {
        r = over || mag > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(mag);
    }
    v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(r)));
    return true;
}

// "%lf" on decimal text (see decimal_number): no hexadecimal, no inf or nan;
// a value beyond a double is infinity.
inline bool scan_double(const char* s, double& v) {
    const char* b;
    const char* e = decimal_number(s, &b);
    if (!e) return false;
    v = std::strtod(std::string(b, e).c_str(), nullptr);
    return true;
}

// A long as strtol reads it over a C string (base 0: the 0x and 0 prefixes,
// or the base given), in 64 bits, sticking at the limits. p is left after
// the number.
inline bool scan_long(const char*& p, int64_t& v, int base = 0) {
    bool neg, over;
    uint64_t mag;
    const char* q = p;
    if (!scan_detail::magnitude(q, q + std::strlen(q), base, neg, mag, over)) return false;
    if (neg) {
        v = over || mag > (uint64_t{1} << 63) ? INT64_MIN : static_cast<int64_t>(0 - mag);
    } else {
        v = over || mag > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(mag);
    }
    p = q;
    return true;
}

}  // namespace plat
