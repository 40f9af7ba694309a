#include "plotprep/layer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "plotprep/diag.h"
#include "plotprep/plotout.h"
#include "platform/workers.h"

namespace plotprep {

namespace {

constexpr uint64_t pixel_limit = 1ull << 33;  // boardmill's largest raster, 1 GiB

// Work of the pieces of painting, in work_meter units, measured on the
// unoptimised sanitizer build.
constexpr double row_base = 100;      // a row of a shape: its place, the clipping
constexpr double word_work = 1.5;     // one 64-pixel word set or cleared
constexpr double disc_row = 200;
constexpr double capsule_row = 150;
constexpr double vertex_row = 110;    // one polygon or hull edge tried on a row
constexpr double combine_work = 45;   // one interval of a composite shape merged on a row
constexpr double edge_row = 60;       // one active region edge on a row, by the log of their number
constexpr double edge_setup = 200;    // one region edge built and sorted
constexpr double scan_work = 25;      // one word of a row allocated, cleared and scanned for its runs

bool finite(const box& b) {
    return std::isfinite(b.x0) && std::isfinite(b.x1) && std::isfinite(b.y0) && std::isfinite(b.y1);
}

class disc final : public prim {
public:
    disc(double cx, double cy, double r) : cx_(cx), cy_(cy), r_(r) {}
    box bounds() const override {
        if (!(r_ > 0)) return {};
        return {cx_ - r_, cy_ - r_, cx_ + r_, cy_ + r_};
    }
    void row(double y, ivls& out) const override {
        out.clear();
        double a, b;
        if (span(y, a, b)) out.push_back({a, b});
    }
    bool convex_shape() const override { return true; }
    double row_work() const override { return disc_row; }
    bool span(double y, double& a, double& b) const override {
        double dy = y - cy_;
        double h2 = r_ * r_ - dy * dy;
        if (!(h2 > 0)) return false;
        double h = std::sqrt(h2);
        a = cx_ - h;
        b = cx_ + h;
        return true;
    }

private:
    double cx_, cy_, r_;
};

// Crossings of the line at height y with the polygon's edges, each edge
// taken half-open in y so that a vertex on the line counts once.
template <class F>
void crossings(const std::vector<pt>& p, double y, F&& f) {
    size_t n = p.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const pt& a = p[j];
        const pt& b = p[i];
        if ((a.y <= y && y < b.y) || (b.y <= y && y < a.y)) {
            double x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
            f(x, b.y > a.y ? 1 : -1);
        }
    }
}

class convex final : public prim {
public:
    explicit convex(std::vector<pt> hull) : p_(std::move(hull)) {
        for (const pt& q : p_) b_.add(q.x, q.y);
    }
    box bounds() const override { return p_.size() >= 3 ? b_ : box{}; }
    void row(double y, ivls& out) const override {
        out.clear();
        double a, b;
        if (span(y, a, b)) out.push_back({a, b});
    }
    bool convex_shape() const override { return true; }
    double row_work() const override { return vertex_row * static_cast<double>(p_.size()); }
    bool span(double y, double& a, double& b) const override {
        if (p_.size() < 3) return false;
        double lo = 1e300, hi = -1e300;
        crossings(p_, y, [&](double x, int) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        });
        a = lo;
        b = hi;
        return hi > lo;
    }

private:
    std::vector<pt> p_;
    box b_;
};

class polygon final : public prim {
public:
    explicit polygon(std::vector<pt> pts) : p_(std::move(pts)) {
        for (const pt& q : p_) b_.add(q.x, q.y);
    }
    box bounds() const override { return p_.size() >= 3 ? b_ : box{}; }
    double row_work() const override { return vertex_row * static_cast<double>(p_.size()); }
    void row(double y, ivls& out) const override {
        out.clear();
        if (p_.size() < 3) return;
        xs_.clear();
        crossings(p_, y, [&](double x, int dir) { xs_.push_back({x, dir}); });
        std::sort(xs_.begin(), xs_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        int wind = 0;
        double start = 0;
        for (const auto& [x, dir] : xs_) {
            int before = wind;
            wind += dir;
            if (before == 0 && wind != 0) start = x;
            if (before != 0 && wind == 0 && x > start) out.push_back({start, x});
        }
    }

private:
    std::vector<pt> p_;
    box b_;
    mutable std::vector<std::pair<double, int>> xs_;
};

// Intervals of `a` combined with those of `b`: union, difference or
// exclusive or.
void combine(ivls& a, const ivls& b, expose how, std::vector<double>& xs, ivls& out) {
    if (b.empty()) return;
    if (a.empty()) {
        if (how != expose::off) a = b;
        return;
    }
    xs.clear();
    for (const ivl& v : a) {
        xs.push_back(v.a);
        xs.push_back(v.b);
    }
    for (const ivl& v : b) {
        xs.push_back(v.a);
        xs.push_back(v.b);
    }
    std::sort(xs.begin(), xs.end());
    auto inside = [](const ivls& v, double x) {
        auto it = std::upper_bound(v.begin(), v.end(), x, [](double q, const ivl& i) { return q < i.a; });
        return it != v.begin() && x < std::prev(it)->b;
    };
    out.clear();
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
        double l = xs[k], r = xs[k + 1];
        if (!(r > l)) continue;
        double m = l + (r - l) / 2;
        bool ia = inside(a, m), ib = inside(b, m);
        bool in = how == expose::on ? (ia || ib) : how == expose::off ? (ia && !ib) : (ia != ib);
        if (!in) continue;
        if (!out.empty() && out.back().b == l)
            out.back().b = r;
        else
            out.push_back({l, r});
    }
    a.swap(out);
}

class group final : public prim {
public:
    explicit group(std::vector<part> parts) : parts_(std::move(parts)) {
        for (const part& p : parts_)
            if (p.how != expose::off) b_.add(p.shape->bounds());
    }
    box bounds() const override { return b_; }
    // Each part is merged with the intervals of those before it, at most
    // two for each of them.
    double row_work() const override {
        double w = 0, n = static_cast<double>(parts_.size());
        for (const part& p : parts_) w += p.shape->row_work();
        return w + combine_work * n * (n + 1);
    }
    void row(double y, ivls& out) const override {
        out.clear();
        for (const part& p : parts_) {
            p.shape->row(y, tmp_);
            combine(out, tmp_, p.how, xs_, swap_);
        }
    }

private:
    std::vector<part> parts_;
    box b_;
    mutable ivls tmp_, swap_;
    mutable std::vector<double> xs_;
};

class capsule final : public prim {
public:
    capsule(pt a, pt b, double r) : a_(a.x, a.y, r), b_(b.x, b.y, r), p_(a), r_(r) {
        bb_.add(a_.bounds());
        bb_.add(b_.bounds());
        double dx = b.x - a.x, dy = b.y - a.y;
        len_ = std::hypot(dx, dy);
        if (len_ > 0) {
            ux_ = dx / len_;
            uy_ = dy / len_;
        }
    }
    box bounds() const override { return bb_; }
    void row(double y, ivls& out) const override {
        out.clear();
        double a, b;
        if (span(y, a, b)) out.push_back({a, b});
    }
    bool convex_shape() const override { return true; }
    double row_work() const override { return capsule_row; }
    // The union of the two end discs and the body between them is convex,
    // so the line crosses it in one interval: the hull of the three. The
    // body is where the distance across the segment is below r and the
    // distance along it between 0 and its length, each linear in x.
    bool span(double y, double& lo, double& hi) const override {
        lo = 1e300;
        hi = -1e300;
        double a, b;
        if (a_.span(y, a, b)) lo = std::min(lo, a), hi = std::max(hi, b);
        if (b_.span(y, a, b)) lo = std::min(lo, a), hi = std::max(hi, b);
        if (body(y, a, b)) lo = std::min(lo, a), hi = std::max(hi, b);
        return hi > lo;
    }

private:
    bool body(double y, double& a, double& b) const {
        if (!(len_ > 0 && r_ > 0)) return false;
        double ey = y - p_.y, l = -1e300, h = 1e300;
        // across: -uy (x - px) + ux ey in [-r, r]; along: ux (x - px) + uy ey in [0, len]
        if (!clip(-uy_, ux_ * ey, -r_, r_, l, h) || !clip(ux_, uy_ * ey, 0, len_, l, h)) return false;
        a = l + p_.x;
        b = h + p_.x;
        return true;
    }
    // Narrows [l, h] to the t with c t + k in [m0, m1]; false when empty.
    static bool clip(double c, double k, double m0, double m1, double& l, double& h) {
        if (c == 0) return k >= m0 && k <= m1;
        double t0 = (m0 - k) / c, t1 = (m1 - k) / c;
        if (t0 > t1) std::swap(t0, t1);
        l = std::max(l, t0);
        h = std::min(h, t1);
        return h > l;
    }
    disc a_, b_;
    pt p_;
    double r_, len_ = 0, ux_ = 0, uy_ = 0;
    box bb_;
};

// f(a, b) for each edge of the contours of three points or more, each
// contour the vertex range [starts[k], starts[k + 1]) of pts, closed; false
// as soon as f returns false.
template <class F>
bool each_edge(const std::vector<pt>& pts, const std::vector<size_t>& starts, F&& f) {
    for (size_t c = 0; c + 1 < starts.size(); ++c) {
        size_t s = starts[c], e = starts[c + 1];
        if (e - s < 3) continue;
        for (size_t i = s; i < e; ++i)
            if (!f(pts[i], pts[i + 1 < e ? i + 1 : s])) return false;
    }
    return true;
}

std::vector<pt> hull(std::vector<pt> p) {
    std::sort(p.begin(), p.end(), [](const pt& a, const pt& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    p.erase(std::unique(p.begin(), p.end(), [](const pt& a, const pt& b) { return a.x == b.x && a.y == b.y; }),
            p.end());
    if (p.size() < 3) return p;
    auto cross = [](const pt& o, const pt& a, const pt& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<pt> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

}  // namespace

prim_ptr make_disc(double cx, double cy, double r) { return std::make_shared<disc>(cx, cy, r); }
prim_ptr make_convex(std::vector<pt> pts) { return std::make_shared<convex>(hull(std::move(pts))); }
prim_ptr make_capsule(pt a, pt b, double r) { return std::make_shared<capsule>(a, b, r); }
prim_ptr make_polygon(std::vector<pt> pts) { return std::make_shared<polygon>(std::move(pts)); }
prim_ptr make_group(std::vector<part> parts) { return std::make_shared<group>(std::move(parts)); }

double paint_work(const prim& p, const box& placed) {
    if (placed.empty() || !finite(placed)) return 0;
    double rows = std::floor(placed.y1 - placed.y0) + 2;
    double words = std::floor((placed.x1 - placed.x0) / 64) + 2;
    return rows * (row_base + p.row_work() + word_work * words);
}

double fill_work(const std::vector<pt>& pts, const std::vector<size_t>& starts) {
    box bb;
    double edges = 0, spans = 0;
    each_edge(pts, starts, [&](const pt& a, const pt& b) {
        bb.add(a.x, a.y);
        ++edges;
        spans += std::floor(std::fabs(b.y - a.y)) + 1;
        return true;
    });
    if (bb.empty() || !finite(bb)) return 0;
    // The crossings of a row are sorted: their work grows with the log of
    // their number.
    double sort = std::log2(edges + 2);
    return edges * edge_setup + spans * edge_row * sort +
           (std::floor(bb.y1 - bb.y0) + 2) * (row_base + word_work * (std::floor((bb.x1 - bb.x0) / 64) + 2));
}

layer::layer(const box& b, const box& frame) {
    if (b.empty() || !finite(b)) {
        px0_ = py0_ = 0;
        px1_ = py1_ = -1;
        words_ = 0;
        return;
    }
    // Sample points a whole number of mil plus one half from the frame's
    // lower left corner (taken to a millionth of a mil, so that rounding
    // noise cannot move them by a pixel), as a renderer places its pixel
    // centres.
    const box& f = frame.empty() || !finite(frame) ? b : frame;
    auto phase = [](double lo) {
        double t = std::round(lo * 1e6) / 1e6 + 0.5;
        return t - std::floor(t + 0.5);
    };
    ox_ = phase(f.x0) + nudge;
    oy_ = phase(f.y0) + nudge;
    // Pixels whose sample points can lie in the box.
    double fx0 = std::ceil(b.x0 - ox_), fy0 = std::ceil(b.y0 - oy_);
    double fx1 = std::floor(b.x1 - ox_), fy1 = std::floor(b.y1 - oy_);
    // A run starts with a pen-up move one pixel to its left.
    if (fx0 - 1 < -static_cast<double>(coord_limit) || fx1 > coord_limit ||
        fy0 < -static_cast<double>(coord_limit) || fy1 > coord_limit) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "coordinate out of range: the drawing spans x %.0f..%.0f, y %.0f..%.0f mil "
                      "(the plot allows -%lld..%lld)",
                      fx0, fx1, fy0, fy1, static_cast<long long>(coord_limit), static_cast<long long>(coord_limit));
        throw failure(buf);
    }
    // One pixel of margin against rounding, kept inside the plot's range.
    px0_ = std::max<int64_t>(static_cast<int64_t>(fx0) - 1, -coord_limit + 1);
    py0_ = std::max<int64_t>(static_cast<int64_t>(fy0) - 1, -coord_limit);
    px1_ = std::min<int64_t>(static_cast<int64_t>(fx1) + 1, coord_limit);
    py1_ = std::min<int64_t>(static_cast<int64_t>(fy1) + 1, coord_limit);
    uint64_t w = static_cast<uint64_t>(px1_ - px0_ + 1), h = static_cast<uint64_t>(py1_ - py0_ + 1);
    if (w * h > pixel_limit) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "drawing too large: %.1f x %.1f inch at 1 mil is more than the 1 GiB board raster",
                      static_cast<double>(w) / 1000.0, static_cast<double>(h) / 1000.0);
        throw failure(buf);
    }
    words_ = static_cast<size_t>((w + 63) / 64);
    rows_.resize(static_cast<size_t>(h));
}

uint64_t* layer::row_words(int64_t y) {
    auto& r = rows_[static_cast<size_t>(y - py0_)];
    if (!r) r.reset(new uint64_t[words_]());
    return r.get();
}

void layer::span(int64_t y, int64_t a, int64_t b, bool dark) {
    if (y < py0_ || y > py1_) return;
    if (a < px0_) a = px0_;
    if (b > px1_) b = px1_;
    if (a > b) return;
    uint64_t* r;
    if (dark) {
        r = row_words(y);
    } else {
        r = rows_[static_cast<size_t>(y - py0_)].get();
        if (!r) return;
    }
    uint64_t s = static_cast<uint64_t>(a - px0_), e = static_cast<uint64_t>(b - px0_);
    size_t ws = s >> 6, we = e >> 6;
    uint64_t first = ~0ull << (s & 63);
    uint64_t last = ~0ull >> (63 - (e & 63));
    if (ws == we) {
        uint64_t m = first & last;
        if (dark)
            r[ws] |= m;
        else
            r[ws] &= ~m;
        return;
    }
    if (dark) {
        r[ws] |= first;
        for (size_t k = ws + 1; k < we; ++k) r[k] = ~0ull;
        r[we] |= last;
    } else {
        r[ws] &= ~first;
        for (size_t k = ws + 1; k < we; ++k) r[k] = 0;
        r[we] &= ~last;
    }
}

void layer::paint(const prim& p, double dx, double dy, bool dark) {
    if (words_ == 0) return;
    box bb = p.bounds().moved(dx, dy);
    if (bb.empty() || !finite(bb)) return;
    int64_t j0 = std::max<int64_t>(py0_, static_cast<int64_t>(std::ceil(bb.y0 - oy_)));
    int64_t j1 = std::min<int64_t>(py1_, static_cast<int64_t>(std::floor(bb.y1 - oy_)));
    if (p.convex_shape()) {
        for (int64_t j = j0; j <= j1; ++j) {
            double va, vb;
            if (!p.span(static_cast<double>(j) + oy_ - dy, va, vb)) continue;
            double a = std::ceil(va + dx - ox_), b = std::ceil(vb + dx - ox_) - 1;
            if (!(a <= b)) continue;
            a = std::max(a, static_cast<double>(px0_));
            b = std::min(b, static_cast<double>(px1_));
            if (a <= b) span(j, static_cast<int64_t>(a), static_cast<int64_t>(b), dark);
        }
        return;
    }
    ivls iv;
    for (int64_t j = j0; j <= j1; ++j) {
        p.row(static_cast<double>(j) + oy_ - dy, iv);
        for (const ivl& v : iv) {
            double a = std::ceil(v.a + dx - ox_), b = std::ceil(v.b + dx - ox_) - 1;
            if (!(a <= b)) continue;
            a = std::max(a, static_cast<double>(px0_));
            b = std::min(b, static_cast<double>(px1_));
            if (a <= b) span(j, static_cast<int64_t>(a), static_cast<int64_t>(b), dark);
        }
    }
}

void layer::fill(const std::vector<pt>& pts, const std::vector<size_t>& starts, fill_rule rule, bool dark) {
    if (words_ == 0) return;
    struct edge {
        double ylo, yhi, xlo, slope;
        int dir;
    };
    std::vector<edge> edges;
    box bb;
    bool finite_points = each_edge(pts, starts, [&](const pt& a, const pt& b) {
        if (!std::isfinite(a.x) || !std::isfinite(a.y)) return false;
        bb.add(a.x, a.y);
        if (a.y < b.y)
            edges.push_back({a.y, b.y, a.x, (b.x - a.x) / (b.y - a.y), 1});
        else if (a.y > b.y)
            edges.push_back({b.y, a.y, b.x, (a.x - b.x) / (a.y - b.y), -1});
        return true;
    });
    if (!finite_points || edges.empty()) return;
    std::sort(edges.begin(), edges.end(), [](const edge& a, const edge& b) { return a.ylo < b.ylo; });
    int64_t j0 = std::max<int64_t>(py0_, static_cast<int64_t>(std::ceil(bb.y0 - oy_)));
    int64_t j1 = std::min<int64_t>(py1_, static_cast<int64_t>(std::floor(bb.y1 - oy_)));
    std::vector<size_t> active;
    std::vector<std::pair<double, int>> xs;
    size_t next = 0;
    for (int64_t j = j0; j <= j1; ++j) {
        double y = static_cast<double>(j) + oy_;
        while (next < edges.size() && edges[next].ylo <= y) active.push_back(next++);
        size_t k = 0;
        for (size_t i : active)
            if (edges[i].yhi > y) active[k++] = i;
        active.resize(k);
        xs.clear();
        for (size_t i : active) {
            const edge& e = edges[i];
            xs.push_back({e.xlo + (y - e.ylo) * e.slope, e.dir});
        }
        std::sort(xs.begin(), xs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        int wind = 0;
        double start = 0;
        for (const auto& [x, dir] : xs) {
            bool was = rule == fill_rule::nonzero ? wind != 0 : (wind & 1) != 0;
            wind += rule == fill_rule::nonzero ? dir : 1;
            bool now = rule == fill_rule::nonzero ? wind != 0 : (wind & 1) != 0;
            if (!was && now) start = x;
            if (was && !now) {
                double a = std::ceil(start - ox_), b = std::ceil(x - ox_) - 1;
                a = std::max(a, static_cast<double>(px0_));
                b = std::min(b, static_cast<double>(px1_));
                if (a <= b) span(j, static_cast<int64_t>(a), static_cast<int64_t>(b), dark);
            }
        }
    }
}

bool layer::at(int64_t x, int64_t y) const {
    if (x < px0_ || x > px1_ || y < py0_ || y > py1_) return false;
    const uint64_t* r = rows_[static_cast<size_t>(y - py0_)].get();
    if (!r) return false;
    uint64_t o = static_cast<uint64_t>(x - px0_);
    return (r[o >> 6] >> (o & 63)) & 1;
}

bool layer::any() const {
    for (const auto& r : rows_)
        if (r)
            for (size_t k = 0; k < words_; ++k)
                if (r[k]) return true;
    return false;
}

void layer::extent(int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const {
    x0 = y0 = INT64_MAX;
    x1 = y1 = INT64_MIN;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const uint64_t* r = rows_[i].get();
        if (!r) continue;
        for (size_t k = 0; k < words_; ++k) {
            if (!r[k]) continue;
            int64_t y = py0_ + static_cast<int64_t>(i);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
            int64_t base = px0_ + static_cast<int64_t>(k) * 64;
            x0 = std::min(x0, base + std::countr_zero(r[k]));
            x1 = std::max(x1, base + 63 - std::countl_zero(r[k]));
        }
    }
}

uint64_t layer::row_mask(size_t i, int64_t step, uint64_t* s) const {
    const uint64_t* r = rows_[i].get();
    int64_t y = py0_ + static_cast<int64_t>(i);
    int64_t phase = ((y % step) + step) % step;
    if (phase == 0) {
        std::memcpy(s, r, words_ * sizeof(uint64_t));
    } else {
        // Only the pixels where a column's copper begins or ends.
        const uint64_t* below = i > 0 ? rows_[i - 1].get() : nullptr;
        const uint64_t* above = i + 1 < rows_.size() ? rows_[i + 1].get() : nullptr;
        if (!below || !above) {
            std::memcpy(s, r, words_ * sizeof(uint64_t));
        } else {
            for (size_t k = 0; k < words_; ++k) s[k] = r[k] & ~(below[k] & above[k]);
        }
    }
    // A run starts at each set pixel whose left neighbour is clear.
    uint64_t runs = 0, carry = 0;
    for (size_t k = 0; k < words_; ++k) {
        runs += static_cast<uint64_t>(std::popcount(s[k] & ~((s[k] << 1) | carry)));
        carry = s[k] >> 63;
    }
    return runs;
}

template <class F>
void layer::each_run(const uint64_t* s, F&& f) const {
    bool in = false;
    int64_t start = 0;
    for (size_t k = 0; k < words_; ++k) {
        uint64_t v = s[k];
        if (!in && v == 0) continue;
        if (in && v == ~0ull) continue;
        int64_t base = px0_ + static_cast<int64_t>(k) * 64;
        int pos = 0;
        while (pos < 64) {
            if (in) {
                uint64_t z = ~v >> pos;
                if (z == 0) break;
                int n = std::countr_zero(z);
                f(start, base + pos + n - 1);
                in = false;
                pos += n;
            } else {
                uint64_t o = v >> pos;
                if (o == 0) break;
                int n = std::countr_zero(o);
                start = base + pos + n;
                in = true;
                pos += n;
            }
        }
    }
    if (in) f(start, px0_ + static_cast<int64_t>(words_) * 64 - 1);
}

void layer::write(plot_writer& w, int pen, work_meter& m) const {
    if (words_ == 0) return;
    const int64_t step = pen <= 2 ? 1 : pen - 1;
    auto charge = [&](uint64_t runs) {
        m.charge(work::moves, scan_work * static_cast<double>(words_) + work_meter::move_work * 2 * static_cast<double>(runs),
                 0);
    };
    // One row as the writer's own moves: two a run.
    std::vector<uint64_t> s(words_);
    auto write_row = [&](size_t i) {
        charge(row_mask(i, step, s.data()));
        int64_t y = py0_ + static_cast<int64_t>(i);
        each_run(s.data(), [&](int64_t a, int64_t b) { w.run(a, b, y); });
    };

    plat::workers pool(plat::thread_count());
    if (pool.size() == 1) {
        for (size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i]) write_row(i);
        return;
    }
    // Blocks of rows: each worker formats the moves of a band of them, then
    // the rows go out in order, each charged before its moves as above.
    struct row_text {
        uint64_t runs = 0;
        size_t begin = 0, end = 0;  // in its band's text
        int64_t last = 0;           // the end of its last run
    };
    const size_t block = 8 * size_t{pool.size()};
    std::vector<row_text> rt(block);
    std::vector<std::string> text(pool.size());
    std::vector<std::vector<uint64_t>> masks(pool.size(), std::vector<uint64_t>(words_));
    for (size_t b0 = 0; b0 < rows_.size(); b0 += block) {
        const size_t n = std::min(block, rows_.size() - b0);
        pool.run([&](unsigned k) {
            uint32_t lo, hi;
            plat::band(static_cast<uint32_t>(n), pool.size(), k, lo, hi);
            std::string& t = text[k];
            t.clear();
            uint64_t* mask = masks[k].data();
            for (size_t j = lo; j < hi; ++j) {
                const size_t i = b0 + j;
                row_text& r = rt[j];
                r.begin = r.end = t.size();
                if (!rows_[i]) continue;
                r.runs = row_mask(i, step, mask);
                const int64_t y = py0_ + static_cast<int64_t>(i);
                each_run(mask, [&](int64_t a, int64_t b) {
                    char buf[96];
                    char* p = plot_writer::format(buf, false, a - 1, y);
                    p = plot_writer::format(p, true, b, y);
                    t.append(buf, static_cast<size_t>(p - buf));
                    r.last = b;
                });
                r.end = t.size();
            }
        });
        for (size_t j = 0; j < n; ++j) {
            const size_t i = b0 + j;
            if (!rows_[i]) continue;
            const row_text& r = rt[j];
            // A row that would pass the writer's limit goes through it move
            // by move, to fail where it fails.
            if (w.moves() + 2 * r.runs > w.limit()) {
                write_row(i);
                continue;
            }
            charge(r.runs);
            uint32_t lo, hi;
            unsigned k = 0;
            for (;; ++k) {
                plat::band(static_cast<uint32_t>(n), pool.size(), k, lo, hi);
                if (j < hi) break;
            }
            w.append(text[k].data() + r.begin, r.end - r.begin, 2 * r.runs, true, r.last, py0_ + static_cast<int64_t>(i));
        }
    }
}

}  // namespace plotprep
