// The builders of boardmill's tests: pixel sets, one-bit board images built
// from them, trace records, and running a pass with a captured console.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boardmill/mkimg.h"
#include "platform/console.h"
#include "testkit/testkit.h"

namespace fixture {

using pixel = std::pair<int32_t, int32_t>;  // column, row
using pixels = std::set<pixel>;

// Pixels (x1..x2, y) of a row and (x, y1..y2) of a column.
inline pixels span(int32_t x1, int32_t x2, int32_t y) {
    pixels p;
    for (int32_t x = x1; x <= x2; ++x) p.insert({x, y});
    return p;
}
inline pixels col(int32_t x, int32_t y1, int32_t y2) {
    pixels p;
    for (int32_t y = y1; y <= y2; ++y) p.insert({x, y});
    return p;
}
inline pixels operator+(pixels a, const pixels& b) {
    a.insert(b.begin(), b.end());
    return a;
}

inline void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// One 24-byte record of "trace.swp".
inline std::string record(int32_t llen, int32_t lnum, int32_t ldir, int32_t sdir, int32_t wx, int32_t wy) {
    std::string r(24, '\0');
    int32_t f[6] = {llen, lnum, ldir, sdir, wx, wy};
    for (int i = 0; i < 6; ++i) put32(r, static_cast<size_t>(4 * i), static_cast<uint32_t>(f[i]));
    return r;
}

inline uint32_t get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + static_cast<size_t>(i)])) << (8 * i);
    return v;
}

// The 62-byte header of a board image of `width` pixels and `height` rows.
inline std::string header(uint32_t width, uint32_t height) {
    std::string h(62, '\0');
    h[0] = 'B';
    h[1] = 'M';
    uint32_t data = width / 8 * height;
    put32(h, 2, 62 + data);
    put32(h, 10, 62);
    put32(h, 14, 40);
    put32(h, 18, width);
    put32(h, 22, height);
    h[26] = 1;
    h[28] = 1;
    put32(h, 34, data);
    h[54] = h[55] = h[56] = static_cast<char>(0xFF);
    return h;
}

// Pixel data of `height` rows of width / 8 bytes with the given pixels set.
inline std::string raster(uint32_t width, uint32_t height, const pixels& set) {
    uint32_t xm = width / 8;
    std::string d(static_cast<size_t>(xm) * height, '\0');
    for (auto [x, y] : set)
        d[static_cast<size_t>(y) * xm + static_cast<size_t>(x) / 8] |= static_cast<char>(0x80 >> (x % 8));
    return d;
}

inline std::string image(uint32_t width, uint32_t height, const pixels& set) {
    return header(width, height) + raster(width, height, set);
}

// The set pixels of pixel data laid out in rows of xm bytes.
inline pixels set_pixels(const uint8_t* d, size_t n, size_t xm) {
    pixels out;
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < 8; ++b)
            if (d[i] & (0x80 >> b))
                out.insert({static_cast<int32_t>((i % xm) * 8 + static_cast<size_t>(b)), static_cast<int32_t>(i / xm)});
    return out;
}

inline pixels set_pixels(const std::vector<uint8_t>& d, size_t xm) { return set_pixels(d.data(), d.size(), xm); }

// The set pixels of a board image file's bytes (width from its header).
inline pixels image_pixels(const std::string& file) {
    size_t xm = get32(file, 18) / 8;
    return set_pixels(reinterpret_cast<const uint8_t*>(file.data()) + 62, file.size() - 62, xm);
}

// The outline image as the tracer gets it, from the bytes of a board image
// file: width and height from the header (0 where it is cut short), the
// pixel data after it.
inline boardmill::layer_images outline_of(const std::string& file) {
    std::string h = file.substr(0, file.size() < 62 ? file.size() : 62);
    size_t data_at = h.size();
    h.resize(62, '\0');
    boardmill::layer_images im;
    int32_t width = static_cast<int32_t>(get32(h, 18));
    im.g = {width, static_cast<int32_t>(get32(h, 22) - 1u), width / 8};
    im.data.assign(file.begin() + static_cast<std::ptrdiff_t>(data_at), file.end());
    return im;
}

// Runs `body` with a captured console; returns the exit status it asked
// for, or -1 when it returned normally.
inline int run_pass(const std::function<void()>& body) {
    plat::fake_console("");
    try {
        body();
    } catch (const plat::exit_request& e) {
        return e.status;
    }
    return -1;
}

}  // namespace fixture
