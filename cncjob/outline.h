// The board outline: its centre line read from a Gerber or HP-GL outline
// layer, closed into loops, and the cut-out path around it.
#pragma once

#include <string>
#include <vector>

namespace cncjob {

struct pt {
    double x = 0, y = 0;  // mm, in the file's own coordinates
};
using loop = std::vector<pt>;  // closed: the last point is not repeated

// The centre lines of the strokes and arcs of an outline file (aperture
// widths ignored, arcs as chords within 0.0025 mm), closed into loops.
// Throws job_error when the file holds no closed loop; pieces that do not
// close are counted in `open_pieces`.
std::vector<loop> read_outline(const std::string& path, const std::string& text, int& open_pieces);

struct cutout_settings {
    double tool_mm = 2.0;
    double depth_mm = 1.7, step_mm = 0.5;
    int tabs = 4;
    double tab_width_mm = 2.0, tab_height_mm = 0.5;
};

// A path to cut, in mm in the file's coordinates, and the stretches of it
// (from, to: lengths along the path from its first point) kept at tab height.
struct cut_path {
    loop points;
    bool outer = false;
    std::vector<std::pair<double, double>> tabs;
};

// The outer loop (largest area) offset outward by the tool radius and every
// loop inside it offset inward, round joins, through libpolyclipping; the
// inner paths first. Tabs spread over the outer path by length. `notes`
// receives what was left out (an inner cut-out narrower than the tool).
std::vector<cut_path> cutout_paths(const std::vector<loop>& loops, const cutout_settings& s,
                                   std::vector<std::string>& notes);

// The cut-out program in the tool set's dialect; `to_frame` takes a point
// in mm of the file to the program's frame in 0.01 mm.
struct frame_map {
    double ox_mm = 0, oy_mm = 0;  // the frame's origin in the file's mm
    bool mirror = false;          // Y negated
};
std::string cutout_program(const std::vector<cut_path>& paths, const cutout_settings& s, const frame_map& m);

double loop_area(const loop& l);  // signed: counter-clockwise positive
double loop_length(const loop& l);

}  // namespace cncjob
