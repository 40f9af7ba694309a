// Sizing: the output size from the wanted millimetres, and the resampling
// of the grey picture to it, one output row at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "picprep/image.h"
#include "picprep/options.h"

namespace picprep {

struct pixel_size {
    uint64_t width = 0, height = 0;
};

// The given side is round-half-up(mm / (0.01 x S)) pixels, the other keeps
// the aspect ratio, rounded; each at least 1. Without a side the size stays.
// Absurd sizes saturate near 2^40 and are left to the caller to refuse.
pixel_size output_size(uint32_t in_w, uint32_t in_h, const options& o);

// Output rows of `src` resized to out_w x out_h, each axis on its own:
// shrinking averages the covered area, enlarging interpolates bilinearly
// (pixel centres aligned). Every output value is the exact weighted mean of
// the source, rounded half up, with no rounding between the axes.
class resampler {
public:
    resampler(const grey_image& src, uint32_t out_w, uint32_t out_h);
    // Writes output row y (out_w values).
    void row(uint32_t y, uint8_t* out);

private:
    // Source taps of one axis: output i takes src[k] with weight w[k] for k
    // in first[i] .. first[i + 1] - 1; the weights of each output sum to total.
    struct taps {
        std::vector<uint32_t> first, src;
        std::vector<uint64_t> w;
        uint64_t total = 1;
    };
    static taps make_taps(uint32_t in, uint32_t out);
    const std::vector<uint64_t>& horizontal(uint32_t src_row);

    const grey_image& src_;
    uint32_t out_w_;
    bool same_;
    taps tx_, ty_;
    // The two last horizontally resampled source rows.
    struct cached {
        int64_t index = -1;
        std::vector<uint64_t> sums;
    };
    cached cache_[2];
    int lru_ = 0;  // the slot to fill next
    std::vector<uint64_t> acc_;
};

}  // namespace picprep
