#include "pixmill/picture.h"

namespace pixmill {

namespace {

uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Header fields of the one kind of picture the passes can work (byte
// offsets into the BMP file).
constexpr int hdr_len = 62;      // file and info header with a two-entry colour table
constexpr int hdr_offset = 10;   // 32-bit offset of the pixel data
constexpr int hdr_width = 18;    // 32-bit width in pixels
constexpr int hdr_height = 22;   // 32-bit signed height; positive: bottom-up
constexpr int hdr_bits = 28;     // 16-bit bits per pixel
constexpr int hdr_compress = 30; // 32-bit compression, 0 = none

}  // namespace

std::optional<picture_header> read_header(plat::raw_reader& f) {
    uint8_t h[hdr_len];
    if (!f.seek(0) || f.read(h, sizeof h) != sizeof h) return std::nullopt;
    const uint32_t data = le(h + hdr_offset, 4), width = le(h + hdr_width, 4);
    const auto height = static_cast<int32_t>(le(h + hdr_height, 4));
    if (h[0] != 'B' || h[1] != 'M' || le(h + hdr_bits, 2) != 1 || le(h + hdr_compress, 4) != 0 || data >= 65536 ||
        width < 1 || width > 65504 || height < 1 || height > 65535)
        return std::nullopt;
    return picture_header{static_cast<uint16_t>(data), static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
}

}  // namespace pixmill
