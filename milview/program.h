// Reading a milling program of the tool set: "G29", "G00"/"G01" modal
// moves, bare "X.. Y.." lines that move in the mode of the last G word, and
// Z moves; whole numbers of 0.01 mm, Z positive upwards, the work surface at
// Z 0. The reader streams the file: one line in memory at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace milview {

struct position {
    int64_t x = 0, y = 0, z = 0;
};

// One line that moves the tool.
struct move {
    position from, to;
    bool feed = false;    // G01 mode (else G00)
    bool plunge = false;  // straight down, to below Z 0
    bool moves_xy() const { return from.x != to.x || from.y != to.y; }
    // The lower end of the move: below 0 the tool is in the material.
    int64_t depth_z() const { return from.z < to.z ? from.z : to.z; }
    // A feed move in the material; every other move is travel.
    bool cuts() const { return feed && !plunge && depth_z() < 0; }
};

// The modal state carried from line to line.
struct machine {
    position at;        // the tool starts at the origin, on the surface
    bool feed = false;  // G00 until a G word says otherwise
};

enum class line_kind { blank, other, move, bad };

// Reads one line (without its line end; a trailing CR is allowed). A bad
// line leaves `m` as it was.
line_kind parse_line(std::string_view line, machine& m, move& out);

// Streams the lines of `f` into `sink`, which has
//   void on_move(const move&);
//   void on_bad(uint64_t line_number, std::string_view text);
// A byte 0x1A ends the program, as in a DOS text file. False on a read
// error (errno kept).
template <class Sink>
bool read_program(std::FILE* f, Sink& sink);

// The figures that milview prints.
struct summary {
    uint64_t rapid = 0, feed = 0, plunge = 0;
    double cut = 0, travel = 0;  // XY lengths in 0.01 mm
    int64_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // the start is included
    std::set<int64_t> depths;    // Z values below 0 reached
    uint64_t bad_lines = 0;

    void on_move(const move& mv);
    void on_bad(uint64_t, std::string_view) { ++bad_lines; }
    // The deepest Z reached, 0 when the tool never went below the surface.
    int64_t deepest() const { return depths.empty() ? 0 : *depths.begin(); }
    // The five summary lines.
    std::string text() const;
};

// Lines of a stream, line ends removed; a byte 0x1A ends the stream. Read
// in blocks; a line keeps at most `max_line` bytes, so that a file without
// line ends costs no more memory than any other.
class line_reader {
public:
    static constexpr size_t max_line = 4096;
    explicit line_reader(std::FILE* f) : f_(f), block_(1 << 16) {}
    // The next line, valid until the next call; false at the end or on a
    // read error. `too_long` tells that the line was cut.
    bool next(std::string_view& line, bool& too_long);
    bool failed() const { return failed_; }

private:
    std::FILE* f_;
    std::vector<char> block_;
    size_t pos_ = 0, end_ = 0;
    std::string line_;
    bool ended_ = false, failed_ = false;
};

template <class Sink>
bool read_program(std::FILE* f, Sink& sink) {
    machine m;
    move mv;
    line_reader lines(f);
    std::string_view line;
    bool too_long = false;
    uint64_t number = 0;
    while (lines.next(line, too_long)) {
        ++number;
        if (too_long) {
            sink.on_bad(number, line);
            continue;
        }
        switch (parse_line(line, m, mv)) {
        case line_kind::move: sink.on_move(mv); break;
        case line_kind::bad: sink.on_bad(number, line); break;
        default: break;
        }
    }
    return !lines.failed();
}

}  // namespace milview
