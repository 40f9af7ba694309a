// HP-GL as boardmill sees it: strokes, filled and edged polygons, circles
// and arcs, scaling, pens and the commands that are only counted.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// 1016 plotter units are 1000 mil: the fixtures use multiples of 1016.
plp::pixels raster_of(const std::string& hpgl, int pen, std::vector<std::string> args = {}) {
    args.push_back("--pen");
    args.push_back(std::to_string(pen));
    plp::result r = plp::convert(hpgl, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return plp::board_raster(r.plot, pen);
}

// `want` is an area (filled polygons, sampled like plotprep's) or strokes
// (their pixels are the points they stand for).
enum class kind { strokes, area };

void expect_pixels(const std::string& hpgl, const plp::shape& want, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                   std::vector<int> pens = {1, 7}, kind k = kind::strokes) {
    for (int pen : pens) {
        SCOPED_TRACE("pen " + std::to_string(pen));
        plp::result r = plp::convert(hpgl, {"--pen", std::to_string(pen)});
        ASSERT_EQ(r.status, 0) << r.err;
        plp::pixels w = k == kind::area ? plp::sample(want, x0, y0, x1, y1, r) : plp::sample_points(want, x0, y0, x1, y1);
        plp::close_gaps(w, pen);
        EXPECT_EQ(plp::differences(plp::board_raster(r.plot, pen), w), "");
    }
}

// Each set pixel lies within `tol` of the curve, and each point of the
// curve within `tol` of a set pixel. A stroked curve may stray by the
// chords' 0.5 mil, the rounding of their ends to whole mil (0.71) and the
// line drawer's truncation (below 1): `curve_tol`.
constexpr double curve_tol = 2.25;
void expect_near_curve(const plp::pixels& got, const std::vector<std::pair<double, double>>& curve, double tol) {
    uint64_t far_pixels = 0, uncovered = 0, n = 0;
    for (int64_t y = got.y0; y < got.y0 + got.h; ++y)
        for (int64_t x = got.x0; x < got.x0 + got.w; ++x) {
            if (!got.at(x, y)) continue;
            ++n;
            double best = 1e300;
            for (auto [cx, cy] : curve) best = std::min(best, std::hypot(cx - x, cy - y));
            if (best > tol) ++far_pixels;
        }
    for (auto [cx, cy] : curve) {
        bool near = false;
        for (int64_t y = static_cast<int64_t>(cy - tol) - 1; y <= cy + tol + 1 && !near; ++y)
            for (int64_t x = static_cast<int64_t>(cx - tol) - 1; x <= cx + tol + 1 && !near; ++x)
                if (got.at(x, y) && std::hypot(cx - x, cy - y) <= tol) near = true;
        if (!near) ++uncovered;
    }
    EXPECT_GT(n, 0u);
    EXPECT_EQ(far_pixels, 0u);
    EXPECT_EQ(uncovered, 0u);
}

std::vector<std::pair<double, double>> arc_points(double cx, double cy, double r, double a0, double sweep) {
    std::vector<std::pair<double, double>> v;
    for (int k = 0; k <= 2000; ++k) {
        double a = a0 + sweep * k / 2000.0;
        v.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return v;
}

// 1016 plotter units are 1000 mil, 1270 are 1250.
const plp::shape corner = plp::both(plp::rect(1000, 1000, 1251, 1001), plp::rect(1250, 1000, 1251, 1251));

TEST(HpglStrokes, CommandSyntaxVariantsDrawTheSameStrokes) {
    const char* variants[] = {
        "IN;SP1;PU1016,1016;PD1270,1016,1270,1270;PU;",
        "IN; SP 1;\nPA 1016,1016;\nPD;\nPA 1270,1016;\nPA 1270,1270;\nPU;\n",
        "IN;SP1;PU1016 1016;PD1270 1016 1270 1270;PU;",
        "IN\nSP1\nPU1016,1016\nPD1270,1016,1270,1270\nPU\n",
        "IN;SP1;PU1016,1016PD1270,1016,1270,1270PU",
        "in;sp1;pu1016,1016;pd1270,1016,1270,1270;pu;",
        "IN;SP1;PA;PU1016,1016;PR;PD254,0,0,254;PU;",
        "IN;SP1;PU1270,1270;PR;PD0-254-254+0;PU;PA;PU1270,1270;PD1270,1270;PU;",
        "\x1b.(;IN;SP1;PU1016,1016;PD1270,1016,1270,1270;PU;\x1b.)",
    };
    bool first = true;
    for (const char* v : variants) {
        SCOPED_TRACE(v);
        expect_pixels(v, corner, 1000, 1000, 1250, 1250, first ? std::vector<int>{1, 7} : std::vector<int>{1});
        first = false;
    }
}

TEST(HpglStrokes, PositionsAccumulateInPlotterUnitsAndConvertOnce) {
    // 64 relative steps of one plotter unit end at 64 / 1.016 = 62.99 mil,
    // which is 63, not the 64 that rounding each step would give.
    std::string h = "IN;SP1;PU0,0;PD;PR";
    for (int k = 0; k < 64; ++k) h += k ? ",1,0" : "1,0";
    h += ";PU;";
    plp::result r = plp::convert(h, {"--pen", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = plp::lines(r.plot);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[l.size() - 2], "PD;PA63,0;");
    EXPECT_EQ(l.back(), "PU;PA63,0;");
}

TEST(HpglStrokes, ScalingMapsUserUnits) {
    // P1..P2 over 1016 plotter units, user units 0..100: one user unit is
    // 10 mil. Isotropic scaling of a wide user range keeps the smaller ratio
    // and centres the spare room; the point-factor form gives the factor.
    expect_pixels("IN;IP0,0,1016,1016;SC0,100,0,100;SP1;PU100,100;PD125,100,125,125;PU;", corner, 1000, 1000, 1250,
                  1250, {1});
    expect_pixels("IN;IP0,0,1016,1016;SC0,100,0,50,1;SP1;PU100,0;PD125,0;PU;", plp::rect(1000, 250, 1251, 251), 1000,
                  250, 1250, 251, {1});
    expect_pixels("IN;IP1016,1016,2032,2032;SC0,10.16,0,10.16,2;SP1;PU100,0;PD125,0;PU;", plp::rect(2000, 1000, 2251, 1001),
                  2000, 1000, 2250, 1001, {1});
    expect_pixels("IN;IP0,0,2032,2032;SC0,100,0,100;SC;SP1;PU1016,1016;PD1270,1016,1270,1270;PU;", corner, 1000, 1000,
                  1250, 1250, {1});
}

TEST(HpglStrokes, PenSelectionKeepsOnePen) {
    const std::string h = "IN;SP1;PU1016,1016;PD1270,1016;PU;SP2;PU1270,1016;PD1270,1270;PU;SP0;PU0,0;";
    expect_pixels(h, corner, 1000, 1000, 1250, 1250, {1});
    plp::pixels got = raster_of(h, 1, {"--pen-select", "2"});
    plp::pixels want = plp::sample_points(plp::rect(1250, 1000, 1251, 1251), 1250, 1000, 1250, 1250);
    EXPECT_EQ(plp::differences(got, want), "");
    plp::result r = plp::convert(h, {"--pen-select", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pen 3 draws nothing"), std::string::npos) << r.err;
}

TEST(HpglStrokes, LabelsAndCountedCommandsDrawNothing) {
    // A label's text, here full of command letters, ends at ETX, at the DT
    // terminator or at the line end; LT and the rest are counted.
    const std::string h = std::string("IN;SP1;LT2,4;LBPD0,0,5000,5000\x03;DT@;LBPD0,5000@;LBPD5000,0\nDI0,1;SI.2,.3;") +
                          "PU1016,1016;PD1270,1016,1270,1270;PU;";
    plp::result r = plp::convert(h, {"--pen", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    plp::pixels want = plp::sample_points(corner, 1000, 1000, 1250, 1250);
    EXPECT_EQ(plp::differences(plp::board_raster(r.plot, 1), want), "");
    for (const char* w : {"LB label ignored (3 times)", "LT ignored (1 time)", "DI ignored", "SI ignored"})
        EXPECT_NE(r.err.find(w), std::string::npos) << w << "\n" << r.err;
}

TEST(HpglPolygons, FilledPolygonsAreCopperAndEdgedOnesOutlines) {
    const std::string square = "PU1016,1016;PM0;PD1270,1016,1270,1270,1016,1270;PU;PM2;";
    expect_pixels("IN;SP1;" + square + "FP;", plp::rect(1000, 1000, 1250, 1250), 1000, 1000, 1250, 1250, {1, 2, 7, 30},
                  kind::area);
    expect_pixels("IN;SP1;" + square + "FP;EP;", plp::rect(1000, 1000, 1250, 1250), 1000, 1000, 1250, 1250, {1},
                  kind::area);
    expect_pixels("IN;SP1;" + square + "EP;",
                  plp::minus(plp::rect(1000, 1000, 1251, 1251), plp::rect(1001, 1001, 1250, 1250)), 1000, 1000, 1250,
                  1250, {1});
    // A polygon neither filled nor edged leaves nothing but its warning.
    plp::result r = plp::convert("IN;SP1;" + square + "EP;PU;PM0;PD3048,3048,4064,3048,3048,4064;PM2;");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("polygon neither filled nor edged dropped (1 time)"), std::string::npos) << r.err;
}

TEST(HpglPolygons, SubpolygonsFollowTheFillRule) {
    // An outer square and an inner one drawn the same way round: even-odd
    // (FP, FP0) leaves the hole, non-zero (FP1) fills it.
    const std::string two = "PU1016,1016;PM0;PD1524,1016,1524,1524,1016,1524,1016,1016;PM1;PU1143,1143;"
                            "PD1397,1143,1397,1397,1143,1397,1143,1143;PM2;";
    const plp::shape outer = plp::rect(1000, 1000, 1500, 1500), inner = plp::rect(1125, 1125, 1375, 1375);
    expect_pixels("IN;SP1;" + two + "FP;", plp::minus(outer, inner), 1000, 1000, 1500, 1500, {1, 7}, kind::area);
    expect_pixels("IN;SP1;" + two + "FP0;", plp::minus(outer, inner), 1000, 1000, 1500, 1500, {1}, kind::area);
    expect_pixels("IN;SP1;" + two + "FP1;", outer, 1000, 1000, 1500, 1500, {1}, kind::area);
}

TEST(HpglCurves, CirclesAndArcsAsChords) {
    // CI draws around the pen whatever its state, which it keeps: the pen
    // is up again afterwards and stays at the centre.
    plp::pixels got = raster_of("IN;SP1;PU2032,2032;CI203.2;PR0,1016;", 1);
    expect_near_curve(got, arc_points(2000, 2000, 200, 0, 2 * pi), curve_tol);
    plp::result r = plp::convert("IN;SP1;PU2032,2032;CI203.2;PD0,1016;PU;", {"--pen", "1"});
    std::vector<std::string> l = plp::lines(r.plot);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[l.size() - 2], "PD;PA0,1000;") << r.plot.substr(r.plot.size() - 80);
    EXPECT_EQ(l[l.size() - 3], "PD;PA2000,2000;");
    // AA: centre absolute, sweep in degrees counter-clockwise; AR: centre
    // relative to the pen.
    got = raster_of("IN;SP1;PU2235.2,2032;PD;AA2032,2032,90;PU;", 1);
    expect_near_curve(got, arc_points(2000, 2000, 200, 0, pi / 2), curve_tol);
    got = raster_of("IN;SP1;PU2235.2,2032;PD;AR-203.2,0,-180;PU;", 1);
    expect_near_curve(got, arc_points(2000, 2000, 200, 0, -pi), curve_tol);
}

TEST(HpglCurves, CircleInPolygonModeIsAFilledPad) {
    plp::result r = plp::convert("IN;SP1;PU2235.2,2032;PM0;PA2032,2032;CI203.2;PM2;FP;EP;", {"--pen", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    plp::pixels got = plp::board_raster(r.plot, 1);
    plp::pixels lo = plp::sample(plp::disc(2000, 2000, 199.5), 1790, 1790, 2210, 2210, r);
    plp::pixels hi = plp::sample(plp::disc(2000, 2000, 200.5), 1790, 1790, 2210, 2210, r);
    uint64_t bad = 0;
    for (int64_t y = hi.y0; y < hi.y0 + hi.h; ++y)
        for (int64_t x = hi.x0; x < hi.x0 + hi.w; ++x)
            if ((lo.at(x, y) && !got.at(x, y)) || (got.at(x, y) && !hi.at(x, y))) ++bad;
    EXPECT_EQ(bad, 0u);
}

TEST(HpglDrill, PenDownsWithoutMovementAreHolesOrDropped) {
    // Only stationary pen-downs: a drill plot, one group of four a hole.
    plp::result r = plp::convert("IN;PU;PA1016,1016;PD;PU;PA2032,1016;PD;PU;PA2032,2032;PD;PD;PU;");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(plp::lines(r.plot),
              (std::vector<std::string>{"PU;PA1000,1000;", "PU;PA1000,1000;", "PU;PA1000,1000;", "PD;PA1000,1000;",
                                        "PU;PA2000,1000;", "PU;PA2000,1000;", "PU;PA2000,1000;", "PD;PA2000,1000;",
                                        "PU;PA2000,2000;", "PU;PA2000,2000;", "PU;PA2000,2000;", "PD;PA2000,2000;",
                                        "PU;PA2000,2000;"}));
    EXPECT_NE(r.err.find("pen 1: 3 holes"), std::string::npos) << r.err;
    // With a moving pen-down as well, they are dropped and counted.
    r = plp::convert("IN;PU;PA1016,1016;PD;PU;PA2032,1016;PD2032,2032;PU;PA0,0;PD;PU;");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("pen-down without movement dropped (2 times)"), std::string::npos) << r.err;
    EXPECT_EQ(plp::lines(r.plot), (std::vector<std::string>{"PU;PA1999,1000;", "PD;PA2000,1000;", "PD;PA2000,2000;",
                                                            "PU;PA2000,2000;"}));
    // --pen-select picks the holes of one pen.
    r = plp::convert("IN;SP1;PU1016,1016;PD;PU;SP2;PU2032,1016;PD;PU;", {"--pen-select", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(plp::lines(r.plot).size(), 5u);
    EXPECT_EQ(plp::lines(r.plot)[3], "PD;PA2000,1000;");
}

}  // namespace
