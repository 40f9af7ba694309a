// The interactive page: one self-contained HTML file that draws the program
// on a canvas, pans, zooms, switches layers and steps through the moves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "milview/draw.h"
#include "milview/program.h"

namespace milview {

// Above these a page is refused: a browser would not hold it.
constexpr uint64_t page_max_moves = 10'000'000;
constexpr uint64_t page_max_bytes = 256ull << 20;  // of program text

// Reads the program from `in` (from its start, twice) and writes the page to
// `out`: `summary_text` is shown above the drawing, `title` names the page.
draw_status write_html(std::FILE* in, const summary& s, const drawing_style& style, std::string_view title,
                       std::string_view summary_text, std::FILE* out);

}  // namespace milview
