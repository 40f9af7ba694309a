// The glyphs of the DOS text screen (code page 437) as UTF-8, so that a
// terminal shows every byte of the screen model as one cell: control codes
// and 127 as the symbols the DOS screen drew for them, the upper half as
// its letters, lines and blocks.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

// UTF-8 text of the glyph for `b`: 1 to 3 bytes; code 0 is a blank.
std::string_view cp437_glyph(uint8_t b);

}  // namespace plat
