// Builders shared by pixmill's tests: one-bit pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "testkit/testkit.h"

namespace pixmill_fixture {

// `v` as n little-endian bytes at `at`.
inline void put_le(std::string& s, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 255);
}

inline uint32_t row_bytes(uint32_t width) { return (width + 31) / 32 * 4; }

// The 62 bytes before the pixel data of a one-bit uncompressed BMP with a
// two-entry colour table (0 black, 1 white); `height` as stored (positive:
// bottom-up), `data_bytes` the pixel data that follows.
inline std::string bmp_header(uint32_t width, int32_t height, uint32_t data_bytes) {
    std::string f(62, '\0');
    f[0] = 'B';
    f[1] = 'M';
    put_le(f, 2, 62 + data_bytes, 4);
    put_le(f, 10, 62, 4);
    put_le(f, 14, 40, 4);
    put_le(f, 18, width, 4);
    put_le(f, 22, static_cast<uint32_t>(height), 4);
    put_le(f, 26, 1, 2);
    put_le(f, 28, 1, 2);
    put_le(f, 34, data_bytes, 4);
    put_le(f, 46, 2, 4);
    put_le(f, 58, 0xFFFFFF, 4);
    return f;
}

// The pixel data of `rows` rows (row 0 stored first, the bottom of the
// picture): bit (x, row) is `one(x, row)`, padding bits 1.
inline std::string bmp_rows(uint32_t width, uint32_t rows, const std::function<bool(uint32_t, uint32_t)>& one) {
    const uint32_t n = row_bytes(width);
    std::string data(static_cast<size_t>(n) * rows, '\xFF');
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t x = 0; x < width; ++x)
            if (!one(x, r)) {
                char& c = data[size_t{r} * n + x / 8];
                c = static_cast<char>(c ^ (0x80 >> (x % 8)));
            }
    return data;
}

// A whole picture of `width` x `rows`.
inline std::string bmp(uint32_t width, uint32_t rows, const std::function<bool(uint32_t, uint32_t)>& one) {
    return bmp_header(width, static_cast<int32_t>(rows), row_bytes(width) * rows) + bmp_rows(width, rows, one);
}

}  // namespace pixmill_fixture
