// Drawing a milling program: moves are grouped into paths and handed to an
// SVG or PNG canvas in file order, so that a program of any length is drawn
// while it is read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "milview/program.h"

namespace milview {

// The three kinds of line.
enum class ink : uint8_t {
    travel,  // rapid moves and feed moves at or above Z 0: thin, dashed
    hatch,   // feed moves below Z 0, not at the deepest depth
    cut,     // feed moves at the deepest depth
};

struct rgb {
    uint8_t r, g, b;
    bool operator==(const rgb&) const = default;
};

namespace colour {
constexpr rgb background{255, 255, 255};
constexpr rgb cut{31, 79, 180};
constexpr rgb hatch{224, 123, 0};
constexpr rgb travel{140, 140, 140};
constexpr rgb plunge{200, 30, 30};
constexpr rgb extent{200, 200, 200};
constexpr rgb marks{0, 0, 0};  // origin, scale bar, labels
}  // namespace colour

// What a drawing is made of, in the order of the program.
class canvas {
public:
    virtual ~canvas() = default;
    virtual void begin(ink k, position from) = 0;  // a new path
    virtual void line_to(position to) = 0;
    virtual void end() = 0;
    virtual void dot(position at, ink k) = 0;  // a plunge to the depth of `k`
};

// How wide the drawing makes what the tool removes, in 0.01 mm.
struct drawing_style {
    double tool = 0;  // cuts as strokes and plunges as discs this wide; 0: lines and marks
    // Without a tool: plunge marks no wider than this (the spacing of the
    // plunges, so that a dithered picture stays readable); 0: the usual mark.
    double plunge_width = 0;
};

// The smallest non-zero distance in X or in Y between two plunges; 0 when
// no two plunges differ.
class plunge_spacing {
public:
    void on_move(const move& mv);
    int64_t smallest();

private:
    // The distinct values seen, sorted and made unique whenever they have
    // doubled: memory follows the distinct coordinates (a picture's width
    // and height), not the plunges.
    std::vector<int64_t> xs_, ys_;
    size_t compact_at_ = 1 << 16;
};

// Consecutive XY moves of one ink form one path; a plunge or a change of
// ink starts the next. Z moves draw nothing and join what is around them.
class path_builder {
public:
    path_builder(canvas& c, int64_t deepest) : c_(c), deepest_(deepest) {}
    void on_move(const move& mv);
    void on_bad(uint64_t, std::string_view) {}
    void finish();

private:
    canvas& c_;
    int64_t deepest_;
    bool open_ = false;
    ink ink_ = ink::travel;
};

enum class draw_status { ok, read_failed, write_failed };

// Writes the drawing of the moves spooled in `in` (see spool) to `out`;
// `s` is the summary of the reading, which fixes the frame.
draw_status write_svg(std::FILE* in, const summary& s, const drawing_style& style, std::string_view title,
                      std::FILE* out);
draw_status write_png(std::FILE* in, const summary& s, const drawing_style& style, std::FILE* out);

// The size of the PNG for a program with summary `s`: 1000 pixels on the
// longer side.
struct png_size {
    int width, height;
};
png_size png_size_for(const summary& s);

// A scale bar length in 0.01 mm: 1, 2 or 5 times a power of ten, at most
// `limit` (and at least 1).
int64_t nice_length(double limit);
// Text for XML and HTML: markup characters escaped, control bytes as '?',
// bytes that are not well-formed UTF-8 as U+FFFD.
std::string xml_text(std::string_view s);

// "10 mm", "0.5 mm", "0.02 mm".
std::string length_label(int64_t units);
// "X 0.00..12.50 mm, Y -3.00..4.00 mm".
std::string extent_label(const summary& s);

}  // namespace milview
