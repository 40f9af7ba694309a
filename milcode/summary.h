// The figures milview and milpost print about a program: its moves, the
// lengths cut and travelled, its extent, its depths and its time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "milcode/reader.h"
#include "milcode/timing.h"

namespace milcode {

struct summary {
    // Depths kept for the listing; beyond them, only the moves are counted,
    // so that memory does not grow with the program.
    static constexpr size_t max_depths = 1000;

    explicit summary(const motion_limits& lim = {}) : time(lim) {}

    uint64_t rapid = 0, feed = 0, plunge = 0;
    double cut = 0, travel = 0;  // XY lengths in 0.01 mm
    int64_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // the start is included
    std::map<int64_t, uint64_t> depths;  // Z below 0 reached -> moves ending there; the deepest kept
    uint64_t unlisted = 0;               // moves ending at depths not kept
    int64_t deepest_z = 0;               // 0 while the tool never went below the surface
    uint64_t bad_lines = 0;
    uint64_t unfed = 0;                  // feed moves before any feed was given
    planner time;

    // Counts a move, a dwell or a spindle switch (a bad line only counts).
    void add(const event& e);
    void on_move(const move& mv);
    void on_bad(uint64_t, std::string_view) { ++bad_lines; }
    // The deepest Z reached, 0 when the tool never went below the surface.
    int64_t deepest() const { return deepest_z; }
    // The estimated seconds, once the program has ended; negative when a
    // feed move had no feed.
    double seconds();
    // The six summary lines (the program ends with it).
    std::string text();
};

}  // namespace milcode
