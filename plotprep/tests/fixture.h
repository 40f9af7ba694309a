// Helpers of the plotprep tests: running a conversion on an input text, and
// reading its plot back the way boardmill does, as the pass-3 raster.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "boardmill/mkimg.h"
#include "boardmill/plot.h"
#include "boardmill/srcbord.h"
#include "platform/console.h"
#include "plotprep/run.h"
#include "testkit/testkit.h"

namespace plp {

struct result {
    int status = -1;
    std::string err;   // the summary and the messages
    std::string plot;  // the output file, empty when none was written
    bool wrote = false;
};

// Converts `input` (the bytes of the input file) with extra `args`.
inline result convert(const std::string& input, std::vector<std::string> args = {},
                      const std::string& name = "input") {
    testkit::scratch_dir dir;
    std::string in = dir / name, out = dir / "out.plt";
    testkit::write_file(in, input);
    args.push_back(in);
    args.push_back(out);
    result r;
    std::string so;
    r.status = plotprep::run(args, so, r.err);
    r.wrote = testkit::exists(out);
    if (r.wrote) r.plot = testkit::read_file(out);
    return r;
}

// The plot's lines without their CR LF.
inline std::vector<std::string> lines(const std::string& plot) {
    std::vector<std::string> v;
    size_t p = 0;
    while (p < plot.size()) {
        size_t e = plot.find("\r\n", p);
        if (e == std::string::npos) {
            v.push_back(plot.substr(p) + "<no CR LF>");
            break;
        }
        v.push_back(plot.substr(p, e - p));
        p = e + 2;
    }
    return v;
}

// The centre of each hole of a drill plot as "x,y", checking that its group
// is up, up, up, down at one point and that one pen-up move at the last
// hole ends the plot.
inline std::vector<std::string> centres(const std::vector<std::string>& l) {
    std::vector<std::string> c;
    EXPECT_EQ(l.size() % 4, 1u);
    for (size_t k = 0; k + 3 < l.size(); k += 4) {
        std::string at = l[k].substr(5);
        EXPECT_EQ(l[k], "PU;PA" + at);
        EXPECT_EQ(l[k + 1], "PU;PA" + at);
        EXPECT_EQ(l[k + 2], "PU;PA" + at);
        EXPECT_EQ(l[k + 3], "PD;PA" + at);
        c.push_back(at.substr(0, at.size() - 1));
    }
    if (!c.empty()) {
        EXPECT_EQ(l.back(), "PU;PA" + c.back() + ";");
    }
    return c;
}

// A set of pixels in plot coordinates, held densely over a window.
struct pixels {
    int64_t x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<uint8_t> px;
    pixels() = default;
    pixels(int64_t x0_, int64_t y0_, int64_t w_, int64_t h_)
        : x0(x0_), y0(y0_), w(w_), h(h_), px(static_cast<size_t>(w_ * h_), 0) {}
    bool at(int64_t x, int64_t y) const {
        if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h) return false;
        return px[static_cast<size_t>((y - y0) * w + (x - x0))] != 0;
    }
    void set(int64_t x, int64_t y, bool v = true) {
        if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h) return;
        px[static_cast<size_t>((y - y0) * w + (x - x0))] = v;
    }
    uint64_t count() const {
        uint64_t n = 0;
        for (uint8_t v : px) n += v;
        return n;
    }
};

// boardmill's pass 3 on a plot at pen width `pen`, through its own reader:
// the raster ((ymax + 1) rows of xmax / 8 bytes, leftmost pixel in a byte's
// top bit) and the offsets of pass 2. `ok` is false when boardmill ended.
struct pass3 {
    std::vector<uint8_t> raster;
    boardmill::screen scr{};
    int32_t xdif = 0, ydif = 0;
    bool ok = false;

    // Calls f(x, y) for every set pixel, in image coordinates.
    template <class F>
    void each_set(F f) const {
        int64_t xm = scr.xmax / 8;
        for (int64_t y = 0; y <= scr.ymax; ++y)
            for (int64_t k = 0; k < xm; ++k) {
                uint8_t q = raster[static_cast<size_t>(y * xm + k)];
                for (int i = 0; q && i < 8; ++i)
                    if (q & (0x80 >> i)) f(k * 8 + i, y);
            }
    }
};

inline pass3 board_pass3(const std::string& plot, int pen) {
    testkit::scratch_dir dir;
    std::string name = dir / "layer.plt";
    testkit::write_file(name, plot);
    plat::fake_console("");
    plat::raw_reader po;
    EXPECT_TRUE(po.open(name.c_str()));
    std::vector<boardmill::rec> ptr;
    int32_t flen = 0, memlen = 0;
    pass3 b;
    try {
        boardmill::makespc(po, ptr, flen, memlen);
        int32_t rnum = boardmill::upload(ptr, po);
        boardmill::extent e = boardmill::srcbord(rnum, ptr);
        b.scr = e.scr;
        b.xdif = e.shift.x;
        b.ydif = e.shift.y;
        b.raster = boardmill::rasterise(ptr, b.scr, rnum, pen).data;
        b.ok = true;
    } catch (const plat::exit_request& e) {
        ADD_FAILURE() << "boardmill ended with status " << e.status << ": " << plat::fake_stdout();
    }
    return b;
}

// The pixels boardmill's pass 3 sets for the plot at pen width `pen`, in
// plot coordinates: the raster moved back by the offsets of pass 2.
inline pixels board_raster(const std::string& plot, int pen) {
    pass3 b = board_pass3(plot, pen);
    if (!b.ok) return {};
    pixels p(b.xdif, b.ydif, b.scr.xmax, b.scr.ymax + 1);
    b.each_set([&](int64_t x, int64_t y) { p.set(x + b.xdif, y + b.ydif); });
    return p;
}

// boardmill's gap closing at pen width `pen`: columns first, then rows.
inline void close_gaps(pixels& p, int pen) {
    for (int64_t x = 0; x < p.w; ++x) {
        int64_t last = -1;
        for (int64_t y = 0; y < p.h; ++y) {
            if (!p.px[static_cast<size_t>(y * p.w + x)]) continue;
            if (last >= 0 && y - last < pen)
                for (int64_t k = last + 1; k < y; ++k) p.px[static_cast<size_t>(k * p.w + x)] = 1;
            last = y;
        }
    }
    for (int64_t y = 0; y < p.h; ++y) {
        int64_t last = -1;
        for (int64_t x = 0; x < p.w; ++x) {
            if (!p.px[static_cast<size_t>(y * p.w + x)]) continue;
            if (last >= 0 && x - last < pen)
                for (int64_t k = last + 1; k < x; ++k) p.px[static_cast<size_t>(y * p.w + k)] = 1;
            last = x;
        }
    }
}

using shape = std::function<bool(double x, double y)>;

// The drawing's extent's lower left corner as the summary gives it, in mil.
inline bool frame_of(const std::string& err, double& bx, double& by) {
    size_t p = err.find("  extent: x ");
    double x1, y1;
    return p != std::string::npos &&
           std::sscanf(err.c_str() + p, "  extent: x %lf .. %lf mil, y %lf .. %lf mil", &bx, &x1, &by, &y1) == 4;
}

// The pixels of a window whose sample points satisfy `in`: placed like
// plotprep's, a whole number of mil plus one half from the frame's corner
// (bx, by), nudged right and up.
inline pixels sample(const shape& in, int64_t x0, int64_t y0, int64_t x1, int64_t y1, double bx, double by) {
    auto phase = [](double lo) {
        double t = std::round(lo * 1e6) / 1e6 + 0.5;
        return t - std::floor(t + 0.5);
    };
    double ox = phase(bx) + 1e-6, oy = phase(by) + 1e-6;
    pixels p(x0 - 60, y0 - 60, x1 - x0 + 121, y1 - y0 + 121);
    for (int64_t y = p.y0; y < p.y0 + p.h; ++y)
        for (int64_t x = p.x0; x < p.x0 + p.w; ++x)
            if (in(static_cast<double>(x) + ox, static_cast<double>(y) + oy)) p.set(x, y);
    return p;
}

// Pixels as the points they stand for, for strokes, which are no area.
inline pixels sample_points(const shape& in, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return sample(in, x0, y0, x1, y1, 0.5, 0.5);
}

// The same, with the frame read from a conversion's summary.
inline pixels sample(const shape& in, int64_t x0, int64_t y0, int64_t x1, int64_t y1, const result& r) {
    double bx = 0, by = 0;
    EXPECT_TRUE(frame_of(r.err, bx, by)) << r.err;
    return sample(in, x0, y0, x1, y1, bx, by);
}

// Differences between two pixel sets over the union of their windows, with
// the first few listed.
inline std::string differences(const pixels& got, const pixels& want, uint64_t* count = nullptr) {
    int64_t x0 = std::min(got.x0, want.x0), y0 = std::min(got.y0, want.y0);
    int64_t x1 = std::max(got.x0 + got.w, want.x0 + want.w), y1 = std::max(got.y0 + got.h, want.y0 + want.h);
    uint64_t n = 0;
    std::string list;
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            if (got.at(x, y) != want.at(x, y)) {
                if (++n <= 8)
                    list += " (" + std::to_string(x) + "," + std::to_string(y) + (got.at(x, y) ? " extra)" : " missing)");
            }
    if (count) *count = n;
    return n == 0 ? std::string() : std::to_string(n) + " pixels differ:" + list;
}

// --- shapes in mil ---
inline shape disc(double cx, double cy, double r) {
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r; };
}
inline shape rect(double x0, double y0, double x1, double y1) {
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}
// Points closer than r to the segment.
inline shape capsule(double ax, double ay, double bx, double by, double r) {
    return [=](double x, double y) {
        double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
        double t = l2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / l2 : 0;
        t = std::max(0.0, std::min(1.0, t));
        double ex = ax + t * dx - x, ey = ay + t * dy - y;
        return ex * ex + ey * ey < r * r;
    };
}
// Inside a polygon by the even-odd rule, edges half-open like a scan line.
inline shape poly(std::vector<std::pair<double, double>> v) {
    return [=](double x, double y) {
        bool in = false;
        for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
            auto [xi, yi] = v[i];
            auto [xj, yj] = v[j];
            if ((yi <= y && y < yj) || (yj <= y && y < yi)) {
                double cx = xi + (y - yi) * (xj - xi) / (yj - yi);
                if (x >= cx) in = !in;
            }
        }
        return in;
    };
}
inline shape both(shape a, shape b) { return [=](double x, double y) { return a(x, y) || b(x, y); }; }
inline shape minus(shape a, shape b) { return [=](double x, double y) { return a(x, y) && !b(x, y); }; }

}  // namespace plp
