#include "picprep/tone.h"

#include <algorithm>
#include <array>

namespace picprep {

namespace {

using u128 = unsigned __int128;

// Unsigned 256-bit numbers, enough for the Otsu comparison (below 2^210).
using big = std::array<uint32_t, 8>;

big to_big(u128 v) {
    big b{};
    for (auto& limb : b) {
        limb = static_cast<uint32_t>(v);
        v >>= 32;
    }
    return b;
}

big mul(const big& a, const big& b) {
    big r{};
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; i + j < r.size(); ++j) {
            uint64_t t = uint64_t{a[i]} * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
    }
    return r;
}

bool greater(const big& a, const big& b) {
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

}  // namespace

int otsu(const uint64_t (&hist)[256]) {
    // With n0, s0 the count and sum of {<= k} and N, S those of all pixels,
    // the variance is proportional to (s0 N - S n0)^2 / (n0 (N - n0)).
    uint64_t N = 0;
    u128 S = 0;
    for (int i = 0; i < 256; ++i) {
        N += hist[i];
        S += u128{hist[i]} * static_cast<unsigned>(i);
    }
    int best = 0;
    big best_num = to_big(0), best_den = to_big(1);
    uint64_t n0 = 0;
    u128 s0 = 0;
    for (int k = 0; k < 256; ++k) {
        n0 += hist[k];
        s0 += u128{hist[k]} * static_cast<unsigned>(k);
        if (n0 == 0 || n0 == N) continue;  // one class empty: variance 0
        u128 a = s0 * N, b = S * n0;
        u128 diff = a > b ? a - b : b - a;
        big d = to_big(diff);
        big num = mul(d, d);
        big den = to_big(u128{n0} * (N - n0));
        if (greater(mul(num, best_den), mul(best_num, den))) {
            best = k;
            best_num = num;
            best_den = den;
        }
    }
    return best;
}

toner::toner(tone_kind kind, int level, uint32_t width) : kind_(kind), level_(level), width_(width) {
    if (kind == tone_kind::fs || kind == tone_kind::atkinson) {
        e0_.assign(size_t{width} + 3, 0);
        e1_.assign(size_t{width} + 3, 0);
        if (kind == tone_kind::atkinson) e2_.assign(size_t{width} + 3, 0);
    }
}

void toner::row(const uint8_t* grey, uint8_t* bits) {
    uint64_t black = 0;
    auto set_black = [&](uint32_t x) {
        bits[x / 8] = static_cast<uint8_t>(bits[x / 8] & ~(0x80u >> (x % 8)));
        ++black;
    };
    auto set_white = [&](uint32_t x) { bits[x / 8] = static_cast<uint8_t>(bits[x / 8] | (0x80u >> (x % 8))); };
    switch (kind_) {
        case tone_kind::threshold:
            for (uint32_t x = 0; x < width_; ++x) grey[x] < level_ ? set_black(x) : set_white(x);
            break;
        case tone_kind::otsu:
            for (uint32_t x = 0; x < width_; ++x) grey[x] <= level_ ? set_black(x) : set_white(x);
            break;
        case tone_kind::fs: {
            // Slot x + 1 holds pixel x.
            int32_t* cur = e0_.data();
            int32_t* next = e1_.data();
            for (uint32_t x = 0; x < width_; ++x) {
                int32_t v = grey[x] + cur[x + 1];
                int32_t e;
                if (v < 128) {
                    set_black(x);
                    e = v;
                } else {
                    set_white(x);
                    e = v - 255;
                }
                cur[x + 2] += e * 7 / 16;
                next[x] += e * 3 / 16;
                next[x + 1] += e * 5 / 16;
                next[x + 2] += e * 1 / 16;
            }
            std::swap(e0_, e1_);
            std::fill(e1_.begin(), e1_.end(), 0);
            break;
        }
        case tone_kind::atkinson: {
            int32_t* cur = e0_.data();
            int32_t* b1 = e1_.data();
            int32_t* b2 = e2_.data();
            for (uint32_t x = 0; x < width_; ++x) {
                int32_t v = grey[x] + cur[x + 1];
                int32_t e;
                if (v < 128) {
                    set_black(x);
                    e = v;
                } else {
                    set_white(x);
                    e = v - 255;
                }
                const int32_t s = e / 8;
                cur[x + 2] += s;
                cur[x + 3] += s;
                b1[x] += s;
                b1[x + 1] += s;
                b1[x + 2] += s;
                b2[x + 1] += s;
            }
            std::swap(e0_, e1_);
            std::swap(e1_, e2_);
            std::fill(e2_.begin(), e2_.end(), 0);
            break;
        }
        case tone_kind::unset:
            break;
    }
    black_ += black;
}

}  // namespace picprep
