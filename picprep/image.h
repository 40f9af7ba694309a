// The grey picture every reader produces and the integer rules that turn
// stored samples into grey values. Gamma and colour profiles are ignored on
// purpose: the result only feeds a one-bit tone step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace picprep {

// A failure that ends the run with status 1 and its message.
struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One byte a pixel, rows top down, 0 black .. 255 white.
struct grey_image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> px;

    void allocate(uint32_t w, uint32_t h, uint8_t fill) {
        width = w;
        height = h;
        px.assign(static_cast<size_t>(w) * h, fill);
    }
    uint8_t* row(uint32_t y) { return px.data() + static_cast<size_t>(y) * width; }
    const uint8_t* row(uint32_t y) const { return px.data() + static_cast<size_t>(y) * width; }
};

// A 16-bit sample as 8 bits.
inline uint8_t from16(uint32_t v) { return static_cast<uint8_t>((v * 255 + 32767) / 65535); }

// A sample of maximum m (1..65535) as 8 bits.
inline uint8_t from_max(uint32_t v, uint32_t m) {
    return static_cast<uint8_t>((uint64_t{v} * 255 + m / 2) / m);
}

// Colour c with alpha a, both 8 bits, over white.
inline uint8_t over_white(uint32_t c, uint32_t a) {
    return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

inline uint8_t luma(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

}  // namespace picprep
