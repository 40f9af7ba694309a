// The copper area at 1 mil, built in file order (dark adds, clear removes)
// and written as horizontal runs.
//
// Pixel (i, j) is copper when its sample point, (i, j) mil of the input's
// own frame moved by less than half a mil, lies inside the area. The sample
// points lie a whole number of mil plus one half from the lower left corner
// of the drawing's extent, where a renderer puts its pixel centres, so that
// the area agrees with one pixel for pixel. A tiny `nudge` right and up
// settles points exactly on an edge the same way everywhere: the left and
// bottom edges belong to a shape, the right and top ones do not, so two
// abutting shapes neither overlap nor leave a gap.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace plotprep {

class plot_writer;
class work_meter;

constexpr double nudge = 1e-6;  // mil

struct pt {
    double x, y;
};

struct box {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    bool empty() const { return x0 > x1 || y0 > y1; }
    void add(double x, double y) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
    }
    void add(const box& b) {
        if (b.empty()) return;
        add(b.x0, b.y0);
        add(b.x1, b.y1);
    }
    box moved(double dx, double dy) const {
        if (empty()) return *this;
        return {x0 + dx, y0 + dy, x1 + dx, y1 + dy};
    }
};

// Half-open intervals [a, b) of one horizontal line, sorted and disjoint.
struct ivl {
    double a, b;
};
using ivls = std::vector<ivl>;

// A shape that can tell where a horizontal line crosses it, in its own
// coordinates (mil). The building blocks of apertures and macros.
class prim {
public:
    virtual ~prim() = default;
    virtual box bounds() const = 0;
    // Replaces `out` with the parts of the line at height y inside the shape.
    virtual void row(double y, ivls& out) const = 0;
    // For convex shapes, which a line crosses in one interval at most: that
    // interval [a, b), false when the line misses the shape.
    virtual bool convex_shape() const { return false; }
    virtual bool span(double, double&, double&) const { return false; }
    // The work of one row() or span() call, in work_meter units.
    virtual double row_work() const = 0;
};
using prim_ptr = std::shared_ptr<const prim>;

prim_ptr make_disc(double cx, double cy, double r);
// Convex hull of the points (any order, duplicates allowed).
prim_ptr make_convex(std::vector<pt> pts);
// A segment swept by a disc of radius r: round ends.
prim_ptr make_capsule(pt a, pt b, double r);
// Closed polygon, non-zero winding.
prim_ptr make_polygon(std::vector<pt> pts);
// Exposure of a part of a composite shape, in order.
enum class expose { off, on, toggle };
struct part {
    prim_ptr shape;
    expose how;
};
prim_ptr make_group(std::vector<part> parts);

enum class fill_rule { even_odd, nonzero };

// The work of painting `p` over the box `placed` (its bounds where it is
// drawn, mil), and of filling the contours of `pts` (as for layer::fill), in
// work_meter units: what a first reading charges for the painting to come.
double paint_work(const prim& p, const box& placed);
double fill_work(const std::vector<pt>& pts, const std::vector<size_t>& starts);

class layer {
public:
    // Pixels whose points lie in `b` (mil) can be drawn; their sample points
    // are placed from the lower left corner of `frame`, the drawing's extent
    // (`b` when empty). Throws failure when the area reaches beyond the
    // plot's coordinates or is too large to hold.
    explicit layer(const box& b, const box& frame = box{});

    // Adds (dark) or removes the shape placed at (dx, dy).
    void paint(const prim& p, double dx, double dy, bool dark);
    // Adds or removes a polygon area given as closed contours; each contour
    // is the vertex range [starts[k], starts[k + 1]) of pts.
    void fill(const std::vector<pt>& pts, const std::vector<size_t>& starts, fill_rule rule,
              bool dark);

    bool any() const;
    // Copper bounds in pixels (valid when any()).
    void extent(int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const;

    // Writes the runs for boardmill at pen width `pen`: every row when pen
    // is 1 or 2, otherwise the rows whose number is a multiple of pen - 1,
    // and on every row the pixels whose upper or lower neighbour is not
    // copper. boardmill's column gap closing then fills each column's copper
    // exactly as if every row had been written. Each row's moves are
    // charged to `m` before they are written.
    void write(plot_writer& w, int pen, work_meter& m) const;

    // Pixel query for tests.
    bool at(int64_t x, int64_t y) const;

private:
    void span(int64_t y, int64_t a, int64_t b, bool dark);
    // The pixels of row i that are written at this row step, into s; the
    // number of runs among them.
    uint64_t row_mask(size_t i, int64_t step, uint64_t* s) const;
    // f(a, b) for each run of pixels a..b in s, left to right.
    template <class F>
    void each_run(const uint64_t* s, F&& f) const;
    uint64_t* row_words(int64_t y);
    int64_t px0_, py0_, px1_, py1_;  // pixel bounds, inclusive
    double ox_ = nudge, oy_ = nudge;  // pixel (i, j) is sampled at (i + ox_, j + oy_), mil
    size_t words_;                   // 64-bit words a row
    std::vector<std::unique_ptr<uint64_t[]>> rows_;
};

}  // namespace plotprep
