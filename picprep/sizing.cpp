#include "picprep/sizing.h"

#include <algorithm>
#include <cstring>

namespace picprep {

namespace {

using u128 = unsigned __int128;

const uint64_t size_cap = uint64_t{1} << 40;

uint64_t cap(u128 v) { return v > size_cap ? size_cap : static_cast<uint64_t>(v); }

u128 pow10(int n) {
    u128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// round-half-up(mm * 100 / S) with S = scale100 / 100.
uint64_t side_pixels(const decimal& mm, uint32_t scale100) {
    u128 q = pow10(mm.decimals) * scale100;
    u128 px = (u128{mm.mant} * 20000 + q) / (2 * q);
    return std::max<uint64_t>(1, cap(px));
}

// round-half-up(given * other_in / given_in), at least 1.
uint64_t keep_aspect(uint64_t given, uint32_t other_in, uint32_t given_in) {
    u128 v = (u128{given} * other_in * 2 + given_in) / (u128{given_in} * 2);
    return std::max<uint64_t>(1, cap(v));
}

}  // namespace

pixel_size output_size(uint32_t in_w, uint32_t in_h, const options& o) {
    if (o.width_mm) {
        uint64_t w = side_pixels(*o.width_mm, o.scale100);
        return {w, keep_aspect(w, in_h, in_w)};
    }
    if (o.height_mm) {
        uint64_t h = side_pixels(*o.height_mm, o.scale100);
        return {keep_aspect(h, in_w, in_h), h};
    }
    return {in_w, in_h};
}

resampler::taps resampler::make_taps(uint32_t in, uint32_t out) {
    taps t;
    t.first.reserve(size_t{out} + 1);
    if (out <= in) {
        // Area: output j spans [j*in, (j+1)*in) and source i spans
        // [i*out, (i+1)*out), both in units of 1/(in*out) of the picture.
        t.total = in;
        for (uint64_t j = 0; j < out; ++j) {
            t.first.push_back(static_cast<uint32_t>(t.src.size()));
            uint64_t lo = j * in, hi = (j + 1) * in;
            for (uint64_t i = lo / out; i * out < hi; ++i) {
                uint64_t a = std::max(lo, i * out), b = std::min(hi, (i + 1) * out);
                if (b > a) {
                    t.src.push_back(static_cast<uint32_t>(i));
                    t.w.push_back(b - a);
                }
            }
        }
    } else {
        // Bilinear: the centre of output j lies at source position
        // ((2j+1)*in - out) / (2*out), measured between pixel centres.
        const uint64_t d = 2 * uint64_t{out};
        t.total = d;
        for (uint64_t j = 0; j < out; ++j) {
            t.first.push_back(static_cast<uint32_t>(t.src.size()));
            int64_t n = static_cast<int64_t>((2 * j + 1) * in) - static_cast<int64_t>(out);
            uint64_t pos = n < 0 ? 0 : static_cast<uint64_t>(n);
            uint64_t i0 = pos / d, f = pos % d;
            uint64_t i1 = std::min<uint64_t>(i0 + 1, in - 1);
            if (i0 >= in - 1) {
                i0 = in - 1;
                f = 0;
            }
            t.src.push_back(static_cast<uint32_t>(i0));
            t.w.push_back(d - f);
            if (f > 0) {
                t.src.push_back(static_cast<uint32_t>(i1));
                t.w.push_back(f);
            }
        }
    }
    t.first.push_back(static_cast<uint32_t>(t.src.size()));
    return t;
}

resampler::resampler(const grey_image& src, uint32_t out_w, uint32_t out_h)
    : src_(src), out_w_(out_w),
      same_(out_w == src.width && out_h == src.height) {
    if (same_) return;
    tx_ = make_taps(src.width, out_w);
    ty_ = make_taps(src.height, out_h);
    // The sums stay within 64 bits: 255 * total_x * total_y.
    if (u128{tx_.total} * ty_.total * 255 >= (u128{1} << 63))
        throw failure("the picture is too large to be resized");
    acc_.resize(out_w);
}

const std::vector<uint64_t>& resampler::horizontal(uint32_t src_row) {
    for (auto& c : cache_)
        if (c.index == src_row) return c.sums;
    cached& c = cache_[lru_];
    lru_ ^= 1;
    c.index = src_row;
    c.sums.resize(out_w_);
    const uint8_t* s = src_.row(src_row);
    for (uint32_t x = 0; x < out_w_; ++x) {
        uint64_t sum = 0;
        for (uint32_t k = tx_.first[x]; k < tx_.first[x + 1]; ++k) sum += s[tx_.src[k]] * tx_.w[k];
        c.sums[x] = sum;
    }
    return c.sums;
}

void resampler::row(uint32_t y, uint8_t* out) {
    if (same_) {
        std::memcpy(out, src_.row(y), out_w_);
        return;
    }
    std::fill(acc_.begin(), acc_.end(), 0);
    for (uint32_t k = ty_.first[y]; k < ty_.first[y + 1]; ++k) {
        const auto& h = horizontal(ty_.src[k]);
        const uint64_t w = ty_.w[k];
        for (uint32_t x = 0; x < out_w_; ++x) acc_[x] += h[x] * w;
    }
    const uint64_t total = tx_.total * ty_.total;
    for (uint32_t x = 0; x < out_w_; ++x) out[x] = static_cast<uint8_t>((acc_[x] + total / 2) / total);
}

}  // namespace picprep
