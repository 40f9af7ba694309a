// The source picture: its header, read once for the whole run.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/dosfile.h"

namespace pixmill {

// The header fields the passes use, in the 16-bit words they read them as.
struct picture_header {
    uint16_t data;    // offset of the pixel data
    uint16_t width;   // pixels
    uint16_t height;  // rows
};

// The header of a one-bit uncompressed bottom-up BMP whose geometry fits
// the 16-bit words the passes read; nothing for any other file.
std::optional<picture_header> read_header(plat::raw_reader& f);

}  // namespace pixmill
