// The holes of a board: read from the drill plot and from boardmill's
// drill.mil, the frame that maps one onto the other, and the drilling
// programs by diameter.
#pragma once

#include <string>
#include <vector>

namespace cncjob {

struct point {
    long x = 0, y = 0;
    bool operator==(const point&) const = default;
};

// The holes of a drill plot file in order: the third record of each group
// of four (where boardmill's drill writer plunges), among the records it
// uses (all but the last move line).
std::vector<point> plot_holes(const std::string& plot);

// Every record of a plot file, as boardmill reads plain "PU;PA<x>,<y>;" lines.
struct plot_record {
    bool down;
    point p;
};
std::vector<plot_record> plot_records(const std::string& plot);

// The plunge positions of a program in the tool set's own dialect, in
// 0.01 mm, in order.
std::vector<point> mil_holes(const std::string& mil);

// boardmill's frame: X = trunc((x - ox) * 2.54) in single precision, the
// same for Y; (ox, oy) is the top program's centre in plot units.
struct frame {
    long ox = 0, oy = 0;
    long x(long plot_x) const;
    long y(long plot_y) const;
};

// Finds the frame that takes every plot hole to the drill.mil hole of the
// same index; false when none does.
bool solve_frame(const std::vector<point>& plot, const std::vector<point>& mil, frame& f);

// A drilling program in the tool set's dialect: for each hole a rapid move
// above it, down to the surface, one plunge to `depth` (0.01 mm) and back up;
// Y negated when `mirror`.
std::string drill_program(const std::vector<point>& holes, long depth, bool mirror);

// Tools of a plotprep summary: number and diameter in mm (-1 when unknown)
// with the count of holes.
struct tool_line {
    long number = 0;
    double diameter_mm = -1;
    long holes = 0;
};
std::vector<tool_line> summary_tools(const std::string& summary);

}  // namespace cncjob
