// Small pictures made by the tests: PNGs through libpng, JPEGs through
// libjpeg, BMPs byte by byte; and the one-bit output read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picprep/image.h"

namespace fixture {

struct png_desc {
    uint32_t width = 1, height = 1;
    int colour_type = 0;  // PNG_COLOR_TYPE_*
    int depth = 8;
    bool interlace = false;
    // Samples row by row, channels interleaved, at the file's bit depth.
    std::vector<uint32_t> samples;
    // Palette as RGB triples, and tRNS: alphas (palette) or a colour key
    // (grey: key[0]; RGB: key[0..2]).
    std::vector<uint8_t> palette;
    std::vector<uint8_t> alphas;
    std::vector<uint16_t> key;
    bool text_chunk = false;  // a tEXt chunk before the image data
};
std::string png(const png_desc& s);

struct jpeg_desc {
    uint32_t width = 1, height = 1;
    int components = 3;  // 1 grey, 3 RGB, 4 CMYK
    bool ycck = false;   // with 4 components: YCCK rather than CMYK
    std::vector<uint8_t> samples;
    int quality = 90;
};
std::string jpeg(const jpeg_desc& s);

// libjpeg's own accurate-DCT RGB decoding of `data`, reduced by the luma rule.
picprep::grey_image jpeg_luma(const std::string& data);

struct bmp_desc {
    uint32_t header_size = 40;  // 12, 40, 56, 108, 124
    int32_t width = 1, height = 1;
    uint16_t bpp = 24;
    uint32_t compression = 0;
    std::vector<uint8_t> palette;   // BGRx quads (BGR triples for a 12-byte header)
    std::vector<uint32_t> masks;    // R, G, B[, A]: in the header, or after a 40-byte one
    std::string pixels;             // the pixel data as stored
    uint32_t colours_used = 0;
    int32_t size_fields = -1;       // when >= 0: bfSize and biSizeImage hold this
};
std::string bmp(const bmp_desc& s);

// The output of picprep as pixmill reads it.
struct one_bit {
    bool ok = false;           // passes pixmill's header check
    uint32_t width = 0, height = 0;
    uint32_t offset = 0;
    std::vector<std::string> rows;  // top row first, '#' black (bit 0) '.' white
    std::string raw;
};
one_bit read_one_bit(const std::string& bytes);

// Pixmill's check of a source picture header, as it reads the bytes.
bool pixmill_accepts(const std::string& bytes);

// The grey picture picprep's readers make of a file holding `bytes`.
picprep::grey_image read_grey(const std::string& bytes, std::string* format = nullptr);
// The failure message of reading `bytes`, or "" when it reads.
std::string read_failure(const std::string& bytes);
// Grey values row by row.
std::vector<int> values(const picprep::grey_image& g);

uint32_t le32(const std::string& s, size_t at);
uint16_t le16(const std::string& s, size_t at);

}  // namespace fixture
