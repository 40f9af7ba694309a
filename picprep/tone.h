// The tone step: grey rows in, one-bit rows out (bit 1 white, 0 black).
#pragma once

#include <cstdint>
#include <vector>

#include "picprep/options.h"

#include "platform/workers.h"

namespace picprep {

// Otsu's threshold over a 256-bin histogram: the smallest k that maximises
// the between-class variance of {<= k} and {> k}, compared exactly.
int otsu(const uint64_t (&hist)[256]);

using plat::workers;

class toner {
public:
    // kind is threshold (black where grey < level), otsu (black where
    // grey <= level), fs or atkinson (black where the value is below 128).
    toner(tone_kind kind, int level, uint32_t width);
    // Rows from the top down. Sets bit x of `bits` (most significant first)
    // to 0 for a black pixel, 1 for white; bits past the width are left alone.
    void row(const uint8_t* grey, uint8_t* bits);
    // The next n rows at once, as n calls of row() would tone them, on the
    // workers: the threshold kinds row by row, the dithers as a wavefront in
    // which each row stays a few pixels behind the one above, whose errors
    // it takes.
    void rows(workers& pool, uint32_t n, const uint8_t* const* grey, uint8_t* const* bits);
    uint64_t black() const { return black_; }

private:
    // Pixels x0 .. x1 - 1 of one dithered row: errors come in from `in`
    // and go to the next two rows' `b1` and `b2` (b2 for Atkinson only);
    // c1 and c2 carry the shares to the next pixels of the row.
    uint64_t diffuse(const uint8_t* grey, uint8_t* bits, const int32_t* in, int32_t* b1, int32_t* b2,
                     uint32_t x0, uint32_t x1, int32_t& c1, int32_t& c2) const;
    uint64_t threshold_row(const uint8_t* grey, uint8_t* bits) const;
    bool dither() const { return kind_ == tone_kind::fs || kind_ == tone_kind::atkinson; }

    tone_kind kind_;
    int level_;
    uint32_t width_;
    uint64_t black_ = 0;
    // Errors carried to the rows below, one buffer a row: err_[0] the next
    // row's, err_[1] the one after. One slot before the first pixel and two
    // past the last, so that shares outside the picture fall there.
    std::vector<std::vector<int32_t>> err_;
};

}  // namespace picprep
