// The tone step: grey rows in, one-bit rows out (bit 1 white, 0 black).
#pragma once

#include <cstdint>
#include <vector>

#include "picprep/options.h"

namespace picprep {

// Otsu's threshold over a 256-bin histogram: the smallest k that maximises
// the between-class variance of {<= k} and {> k}, compared exactly.
int otsu(const uint64_t (&hist)[256]);

class toner {
public:
    // kind is threshold (black where grey < level), otsu (black where
    // grey <= level), fs or atkinson (black where the value is below 128).
    toner(tone_kind kind, int level, uint32_t width);
    // Rows from the top down. Sets bit x of `bits` (most significant first)
    // to 0 for a black pixel, 1 for white; bits past the width are left alone.
    void row(const uint8_t* grey, uint8_t* bits);
    uint64_t black() const { return black_; }

private:
    tone_kind kind_;
    int level_;
    uint32_t width_;
    uint64_t black_ = 0;
    // Errors carried to the rows below, one slot before the first pixel
    // and two past the last, so that shares outside the picture fall there.
    std::vector<int32_t> e0_, e1_, e2_;
};

}  // namespace picprep
