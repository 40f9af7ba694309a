// The interactive page: one self-contained HTML file that draws the program
// on a canvas, pans, zooms, switches layers and steps through the moves.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "milview/draw.h"
#include "milview/program.h"

namespace milview {

// Above these a page is refused: a browser would not hold it.
constexpr uint64_t page_max_moves = 10'000'000;
constexpr uint64_t page_max_bytes = 256ull << 20;  // of program text

// The program's text, to be read twice: once for the moves, once for the
// lines the page shows. A regular file is read again from where it
// started; anything else is copied into an unnamed temporary file first.
class page_source {
public:
    page_source() = default;
    ~page_source();
    page_source(const page_source&) = delete;
    page_source& operator=(const page_source&) = delete;

    // False with errno set, or when the text is larger than page_max_bytes
    // (too_large()).
    bool open(std::FILE* in);
    bool too_large() const { return too_large_; }
    // The text for the reader, at its start.
    std::FILE* program() const { return f_; }
    // Back to the start for a second reading; false with errno set.
    bool rewind() const;

private:
    std::FILE* f_ = nullptr;
    std::FILE* copy_ = nullptr;  // owned
    off_t start_ = 0;
    bool too_large_ = false;
};

// The moves as the page holds them, kept in an unnamed temporary file while
// the program is read: per move a header byte (its kind and which of X, Y,
// Z change), zigzag varints of the changes, and the change of the line
// number when it is not 1.
class page_moves {
public:
    page_moves() = default;
    ~page_moves();
    page_moves(const page_moves&) = delete;
    page_moves& operator=(const page_moves&) = delete;

    bool open();  // false with errno set
    void put(uint64_t line, const move& mv);
    bool flush();  // false with errno set
    uint64_t count() const { return count_; }
    std::FILE* file() const { return f_; }

private:
    std::FILE* f_ = nullptr;
    std::vector<uint8_t> buf_;
    uint64_t line_ = 0, count_ = 0;
};

// Writes the page to `out`: `summary_text` is shown above the drawing,
// `title` names the page; `text` is read again for the lines.
draw_status write_html(page_moves& moves, const page_source& text, const summary& s, const drawing_style& style,
                       std::string_view title, std::string_view summary_text, std::FILE* out);

}  // namespace milview
