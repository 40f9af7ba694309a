// Gerber copper as boardmill sees it: each feature on a small fixture,
// converted, read back through boardmill's own reader and rasteriser, and
// compared with the pixels of the ideal shape after the same gap closing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using plp::shape;

constexpr double pi = 3.14159265358979323846;

const std::string inch24 = "%FSLAX24Y24*%\n%MOIN*%\n";

struct area_case {
    const char* name;
    std::string gerber;
    shape want;
    int64_t x0, y0, x1, y1;  // window of the shape, mil
};

// Every case at several pen widths: 1 writes every row, the others only
// every (pen - 1)th row and the outline, which gap closing must fill in.
void expect_area(const area_case& c, std::vector<int> pens = {1, 2, 7, 20}) {
    for (int pen : pens) {
        SCOPED_TRACE(std::string(c.name) + " at pen " + std::to_string(pen));
        plp::result r = plp::convert(c.gerber, {"--pen", std::to_string(pen)});
        ASSERT_EQ(r.status, 0) << r.err;
        plp::pixels got = plp::board_raster(r.plot, pen);
        plp::pixels want = plp::sample(c.want, c.x0, c.y0, c.x1, c.y1, r);
        plp::close_gaps(want, pen);
        EXPECT_EQ(plp::differences(got, want), "");
    }
}

std::vector<std::pair<double, double>> regular(double cx, double cy, double r, int n, double deg) {
    std::vector<std::pair<double, double>> v;
    for (int k = 0; k < n; ++k) {
        double a = (deg + 360.0 * k / n) * pi / 180.0;
        v.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return v;
}

TEST(GerberArea, StandardAperturesFlashAndSweep) {
    const area_case cases[] = {
        {"circle flash", inch24 + "%ADD10C,0.0503*%\nD10*\nX10000Y10000D03*\nM02*\n", plp::disc(1000, 1000, 25.15),
         970, 970, 1030, 1030},
        {"rectangle flash", inch24 + "%ADD11R,0.0400X0.0210*%\nD11*\nX10000Y10000D03*\nM02*\n",
         plp::rect(980, 989.5, 1020, 1010.5), 970, 980, 1030, 1020},
        {"obround flash, wide", inch24 + "%ADD12O,0.0600X0.0210*%\nD12*\nX10000Y10000D03*\nM02*\n",
         plp::capsule(980.5, 1000, 1019.5, 1000, 10.5), 960, 980, 1040, 1020},
        {"obround flash, tall", inch24 + "%ADD12O,0.0210X0.0600*%\nD12*\nX10000Y10000D03*\nM02*\n",
         plp::capsule(1000, 980.5, 1000, 1019.5, 10.5), 980, 960, 1020, 1040},
        {"polygon flash, rotated", inch24 + "%ADD13P,0.0500X6X15*%\nD13*\nX10000Y10000D03*\nM02*\n",
         plp::poly(regular(1000, 1000, 25, 6, 15)), 970, 970, 1030, 1030},
        {"round stroke", inch24 + "%ADD10C,0.0203*%\nD10*\nX10000Y10000D02*\nX13000Y11500D01*\nM02*\n",
         plp::capsule(1000, 1000, 1300, 1150, 10.15), 980, 980, 1320, 1170},
        {"rectangle swept along a diagonal",
         inch24 + "%ADD11R,0.0300X0.0100*%\nD11*\nX10000Y10000D02*\nX13000Y11500D01*\nM02*\n",
         plp::poly({{985, 995}, {1015, 995}, {1315, 1145}, {1315, 1155}, {1285, 1155}, {985, 1005}}), 980, 990, 1320,
         1160},
        {"stroke of zero length is the aperture", inch24 + "%ADD10C,0.0203*%\nD10*\nX10000Y10000D02*\nD01*\nM02*\n",
         plp::disc(1000, 1000, 10.15), 980, 980, 1020, 1020},
        {"coordinates without D code repeat D01",
         inch24 + "%ADD10C,0.0103*%\nD10*\nX10000Y10000D02*\nX12000D01*\nY11000*\nM02*\n",
         plp::both(plp::capsule(1000, 1000, 1200, 1000, 5.15), plp::capsule(1200, 1000, 1200, 1100, 5.15)), 990, 990,
         1210, 1110},
        {"aperture hole ignored: the flash is solid", inch24 + "%ADD10C,0.0503X0.0200*%\nD10*\nX10000Y10000D03*\nM02*\n",
         plp::disc(1000, 1000, 25.15), 970, 970, 1030, 1030},
    };
    for (const auto& c : cases) expect_area(c);
}

TEST(GerberArea, RegionsAndPolarity) {
    const area_case cases[] = {
        {"region of straight edges",
         inch24 +
             "G36*\nX10000Y10000D02*\nX12000Y10000D01*\nX12000Y11000D01*\nX11000Y11500D01*\nX10000Y11000D01*\n"
             "X10000Y10000D01*\nG37*\nM02*\n",
         plp::poly({{1000, 1000}, {1200, 1000}, {1200, 1100}, {1100, 1150}, {1000, 1100}}), 1000, 1000, 1200, 1150},
        {"two contours of one region are both copper",
         inch24 +
             "G36*\nX10000Y10000D02*\nX10500Y10000D01*\nX10500Y10500D01*\nX10000Y10500D01*\nX10000Y10000D01*\n"
             "X11000Y10000D02*\nX11500Y10000D01*\nX11500Y10500D01*\nX11000Y10500D01*\nX11000Y10000D01*\nG37*\nM02*\n",
         plp::both(plp::rect(1000, 1000, 1050, 1050), plp::rect(1100, 1000, 1150, 1050)), 1000, 1000, 1150, 1050},
        {"clear polarity removes what is already drawn",
         inch24 + "%ADD11R,0.1000X0.1000*%\n%ADD10C,0.0403*%\nD11*\nX10000Y10000D03*\n%LPC*%\nX10000Y10000D03*\n"
                  "%LPD*%\nD10*\nX10000Y10000D03*\nM02*\n",
         plp::disc(1000, 1000, 20.15), 980, 980, 1020, 1020},
        {"clear polarity cuts a hole",
         inch24 + "%ADD11R,0.1000X0.1000*%\n%ADD10C,0.0403*%\nD11*\nX10000Y10000D03*\n%LPC*%\nD10*\nX10000Y10000D03*\n"
                  "M02*\n",
         plp::minus(plp::rect(950, 950, 1050, 1050), plp::disc(1000, 1000, 20.15)), 950, 950, 1050, 1050},
        {"unclosed region closed to its start",
         inch24 + "G36*\nX10000Y10000D02*\nX12000Y10000D01*\nX12000Y11000D01*\nG37*\nM02*\n",
         plp::poly({{1000, 1000}, {1200, 1000}, {1200, 1100}}), 1000, 1000, 1200, 1100},
    };
    for (const auto& c : cases) expect_area(c);
}

TEST(GerberArea, MacroPrimitives) {
    auto flash = [](const std::string& macro, const std::string& params = "") {
        return inch24 + "%AMM*\n" + macro + "%\n%ADD20M" + (params.empty() ? "" : "," + params) +
               "*%\nD20*\nX10000Y10000D03*\nM02*\n";
    };
    auto ring = [](double r0, double r1) { return plp::minus(plp::disc(1000, 1000, r1), plp::disc(1000, 1000, r0)); };
    const area_case cases[] = {
        {"circle with parameters", flash("1,1,$1,$2,$3*\n", "0.0400X0.0100X0.0050"), plp::disc(1010, 1005, 20), 980,
         980, 1040, 1030},
        {"vector line", flash("20,1,0.0100,0,0,0.0500,0.0200,0*\n"),
         [] {
             double l = std::hypot(50, 20), nx = -20 / l * 5, ny = 50 / l * 5;
             return plp::poly({{1000 + nx, 1000 + ny}, {1050 + nx, 1020 + ny}, {1050 - nx, 1020 - ny}, {1000 - nx, 1000 - ny}});
         }(),
         990, 990, 1060, 1030},
        {"vector line rotated about the macro origin", flash("2,1,0.0100,0.0100,0,0.0600,0,90*\n"),
         plp::rect(995, 1010, 1005, 1060), 990, 1000, 1010, 1070},
        {"centre line", flash("21,1,0.0400,0.0200,0.0100,0,0*\n"), plp::rect(990, 990, 1030, 1010), 980, 980, 1040,
         1020},
        {"lower-left line", flash("22,1,0.0400,0.0200,0.0100,0.0100,0*\n"), plp::rect(1010, 1010, 1050, 1030), 1000,
         1000, 1060, 1040},
        {"outline", flash("4,1,4,0,0,0.0400,0,0.0400,0.0300,0,0.0300,0,0,0*\n"), plp::rect(1000, 1000, 1040, 1030),
         990, 990, 1050, 1040},
        {"outline rotated", flash("4,1,4,0,0,0.0400,0,0.0400,0.0300,0,0.0300,0,0,90*\n"),
         plp::rect(970, 1000, 1000, 1040), 960, 990, 1010, 1050},
        {"regular polygon", flash("5,1,4,0,0,0.0400,0*\n"),
         plp::poly({{1020, 1000}, {1000, 1020}, {980, 1000}, {1000, 980}}), 970, 970, 1030, 1030},
        {"exposure off removes within the macro", flash("1,1,0.0600,0,0*\n1,0,0.0200,0,0*\n"), ring(10, 30), 960, 960,
         1040, 1040},
        {"thermal with its gaps", flash("7,0,0,0.0800,0.0500,0.0100,0*\n"),
         plp::minus(ring(25, 40), plp::both(plp::rect(950, 995, 1050, 1005), plp::rect(995, 950, 1005, 1050))), 950,
         950, 1050, 1050},
        {"moire rings and cross hair", flash("6,0,0,0.1000,0.0100,0.0100,3,0.0040,0.1200,0*\n"),
         plp::both(plp::both(ring(40, 50), ring(20, 30)),
                   plp::both(plp::disc(1000, 1000, 10),
                             plp::both(plp::rect(940, 998, 1060, 1002), plp::rect(998, 940, 1002, 1060)))),
         930, 930, 1070, 1070},
        {"variables and arithmetic", flash("0 diameter from two parameters*\n$3=($1+$2)x2-$2/2*\n1,1,$3,0,0*\n",
                                           "0.0100X0.0050"),
         plp::disc(1000, 1000, 13.75), 980, 980, 1020, 1020},
    };
    for (const auto& c : cases) expect_area(c, {1, 7});
}

TEST(GerberArea, CoordinateFormatsUnitsAndImageParameters) {
    const std::string c25 = "%ADD10C,0.0503*%\nD10*\n";
    const area_case cases[] = {
        {"trailing zeros omitted", "%FSTAX24Y24*%\n%MOIN*%\n" + c25 + "X01Y015D03*\nM02*\n",
         plp::disc(1000, 1500, 25.15), 970, 1470, 1030, 1530},
        {"incremental by FS", "%FSLIX24Y24*%\n%MOIN*%\n" + c25 + "X10000Y10000D03*\nX5000D03*\nM02*\n",
         plp::both(plp::disc(1000, 1000, 25.15), plp::disc(1500, 1000, 25.15)), 970, 970, 1530, 1030},
        {"incremental by G91", inch24 + c25 + "X10000Y10000D03*\nG91*\nX-5000Y2000D03*\nM02*\n",
         plp::both(plp::disc(1000, 1000, 25.15), plp::disc(500, 1200, 25.15)), 470, 970, 1030, 1230},
        {"millimetres", "%FSLAX33Y33*%\n%MOMM*%\n%ADD10C,1.2827*%\nD10*\nX25400Y12700D03*\nM02*\n",
         plp::disc(1000, 500, 25.25), 970, 470, 1030, 530},
        {"G71 millimetres and G70 inch", "%FSLAX33Y33*%\nG71*\n%ADD10C,1.2827*%\nD10*\nX25400Y12700D03*\nM02*\n",
         plp::disc(1000, 500, 25.25), 970, 470, 1030, 530},
        {"offset", inch24 + "%OFA0.1B-0.2*%\n" + c25 + "X10000Y10000D03*\nM02*\n", plp::disc(1100, 800, 25.15),
         1070, 770, 1130, 830},
        {"mirrored A axis, aperture mirrored too",
         inch24 + "%MIA1*%\n%ADD13P,0.0500X3*%\nD13*\nX10000Y10000D03*\nM02*\n",
         plp::poly(regular(-1000, 1000, 25, 3, 180)), -1030, 970, -970, 1030},
        {"scale factor on coordinates", inch24 + "%SFA2B0.5*%\n" + c25 + "X10000Y10000D03*\nM02*\n",
         plp::disc(2000, 500, 25.15), 1970, 470, 2030, 530},
        {"step and repeat",
         inch24 + "%SRX2Y2I0.5J0.3*%\n" + c25 + "X10000Y10000D03*\n%SR*%\nM02*\n",
         plp::both(plp::both(plp::disc(1000, 1000, 25.15), plp::disc(1500, 1000, 25.15)),
                   plp::both(plp::disc(1000, 1300, 25.15), plp::disc(1500, 1300, 25.15))),
         970, 970, 1530, 1330},
        {"step and repeat ended by the end of the file",
         inch24 + "%SRX3Y1I0.2J0*%\n" + c25 + "X10000Y10000D03*\nM02*\n",
         plp::both(plp::both(plp::disc(1000, 1000, 25.15), plp::disc(1200, 1000, 25.15)), plp::disc(1400, 1000, 25.15)),
         970, 970, 1430, 1030},
        {"several parameters in one group", "%FSLAX24Y24*MOIN*%\n" + c25 + "X10000Y10000D03*\nM02*\n",
         plp::disc(1000, 1000, 25.15), 970, 970, 1030, 1030},
    };
    for (const auto& c : cases) expect_area(c, {1, 7});
}

// Points within `r` of the arc of radius `rad` around (cx, cy) from angle a0
// over the sweep `sw` (radians, positive counter-clockwise).
shape arc_band(double cx, double cy, double rad, double a0, double sw, double r) {
    return [=](double x, double y) {
        double a = std::atan2(y - cy, x - cx);
        double lo = sw >= 0 ? a0 : a0 + sw, span = std::fabs(sw);
        double t = a - lo;
        while (t < 0) t += 2 * pi;
        while (t >= 2 * pi) t -= 2 * pi;
        double d;
        if (t <= span) {
            d = std::fabs(std::hypot(x - cx, y - cy) - rad);
        } else {
            double e0x = cx + rad * std::cos(a0), e0y = cy + rad * std::sin(a0);
            double e1x = cx + rad * std::cos(a0 + sw), e1y = cy + rad * std::sin(a0 + sw);
            d = std::min(std::hypot(x - e0x, y - e0y), std::hypot(x - e1x, y - e1y));
        }
        return d < r;
    };
}

struct band_case {
    const char* name;
    std::string gerber;
    shape inner, outer;  // the true shape shrunk and grown by the chords' allowance
    int64_t x0, y0, x1, y1;
};

// Curves become chords that may deviate by 0.5 mil: the raster must hold
// every pixel of the shape shrunk by that much and none outside it grown.
void expect_between(const band_case& c) {
    for (int pen : {1, 7}) {
        SCOPED_TRACE(std::string(c.name) + " at pen " + std::to_string(pen));
        plp::result r = plp::convert(c.gerber, {"--pen", std::to_string(pen)});
        ASSERT_EQ(r.status, 0) << r.err;
        plp::pixels got = plp::board_raster(r.plot, pen);
        plp::pixels lo = plp::sample(c.inner, c.x0, c.y0, c.x1, c.y1, r);
        plp::pixels hi = plp::sample(c.outer, c.x0, c.y0, c.x1, c.y1, r);
        plp::close_gaps(lo, pen);
        plp::close_gaps(hi, pen);
        uint64_t missing = 0, extra = 0;
        for (int64_t y = hi.y0; y < hi.y0 + hi.h; ++y)
            for (int64_t x = hi.x0; x < hi.x0 + hi.w; ++x) {
                if (lo.at(x, y) && !got.at(x, y)) ++missing;
                if (got.at(x, y) && !hi.at(x, y)) ++extra;
            }
        EXPECT_EQ(missing, 0u);
        EXPECT_EQ(extra, 0u);
        EXPECT_GT(got.count(), 0u);
    }
}

TEST(GerberArea, ArcsBecomeChordsWithinHalfAMil) {
    const double w = 10.15;  // stroke half width
    const band_case cases[] = {
        {"multi-quadrant half circle, counter-clockwise",
         inch24 + "%ADD10C,0.0203*%\nD10*\nG75*\nX12000Y10000D02*\nG03X8000Y10000I-2000J0D01*\nM02*\n",
         arc_band(1000, 1000, 200, 0, pi, w - 0.5), arc_band(1000, 1000, 200, 0, pi, w + 0.5), 780, 780, 1220, 1220},
        {"multi-quadrant quarter, clockwise",
         inch24 + "%ADD10C,0.0203*%\nD10*\nG75*\nX10000Y12000D02*\nG02X12000Y10000I0J-2000D01*\nM02*\n",
         arc_band(1000, 1000, 200, pi / 2, -pi / 2, w - 0.5), arc_band(1000, 1000, 200, pi / 2, -pi / 2, w + 0.5), 780,
         780, 1220, 1220},
        {"full circle: start and end alike",
         inch24 + "%ADD10C,0.0203*%\nD10*\nG75*\nX12000Y10000D02*\nG03X12000Y10000I-2000J0D01*\nM02*\n",
         arc_band(1000, 1000, 200, 0, 2 * pi, w - 0.5), arc_band(1000, 1000, 200, 0, 2 * pi, w + 0.5), 780, 780, 1220,
         1220},
        {"single quadrant picks the centre from unsigned offsets",
         inch24 + "%ADD10C,0.0203*%\nD10*\nG74*\nX10000Y8000D02*\nG03X12000Y10000I0J2000D01*\nM02*\n",
         arc_band(1000, 1000, 200, -pi / 2, pi / 2, w - 0.5), arc_band(1000, 1000, 200, -pi / 2, pi / 2, w + 0.5), 780,
         780, 1220, 1220},
        {"single quadrant is the default",
         inch24 + "%ADD10C,0.0203*%\nD10*\nX12000Y10000D02*\nG03X10000Y12000I2000J0D01*\nM02*\n",
         arc_band(1000, 1000, 200, 0, pi / 2, w - 0.5), arc_band(1000, 1000, 200, 0, pi / 2, w + 0.5), 780, 780, 1220,
         1220},
        {"region bounded by an arc",
         inch24 + "G75*\nG36*\nX12000Y10000D02*\nG03X8000Y10000I-2000J0D01*\nG01X12000Y10000D01*\nG37*\nM02*\n",
         plp::minus(plp::disc(1000, 1000, 199.5), plp::rect(0, 0, 3000, 1000.5)),
         plp::minus(plp::disc(1000, 1000, 200.5), plp::rect(0, 0, 3000, 999.5)), 780, 980, 1220, 1220},
    };
    for (const auto& c : cases) expect_between(c);
}

TEST(GerberArea, ObjectsWithAnUnusableApertureAreSkipped) {
    // An undefined aperture, and a stroke with an obround: warned, skipped;
    // the rest is drawn.
    plp::result r = plp::convert(inch24 +
                                 "%ADD10C,0.0503*%\n%ADD12O,0.0600X0.0200*%\nD10*\nX10000Y10000D03*\nD11*\n"
                                 "X20000Y10000D03*\nD12*\nX10000Y10000D02*\nX20000Y10000D01*\nM02*\n",
                                 {"--pen", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("object with an undefined aperture skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stroke with an aperture other than C or R skipped"), std::string::npos) << r.err;
    plp::pixels got = plp::board_raster(r.plot, 1);
    plp::pixels want = plp::sample(plp::disc(1000, 1000, 25.15), 970, 970, 1030, 1030, r);
    EXPECT_EQ(plp::differences(got, want), "");
}

TEST(GerberArea, AbuttingShapesNeitherOverlapNorLeaveAGap) {
    // Two squares sharing an edge at x = 1000 fill exactly 20 columns, and a
    // clear square over the right one leaves exactly the left one.
    const std::string g = inch24 + "%ADD11R,0.0100X0.0100*%\nD11*\nX09950Y10000D03*\nX10050Y10000D03*\nM02*\n";
    plp::result r = plp::convert(g, {"--pen", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(plp::differences(plp::board_raster(r.plot, 1), plp::sample(plp::rect(990, 995, 1010, 1005), 990, 995, 1010, 1005, r)),
              "");
    r = plp::convert(inch24 + "%ADD11R,0.0100X0.0100*%\nD11*\nX09950Y10000D03*\nX10050Y10000D03*\n%LPC*%\n"
                              "X10050Y10000D03*\nM02*\n",
                     {"--pen", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(plp::differences(plp::board_raster(r.plot, 1), plp::sample(plp::rect(990, 995, 1000, 1005), 990, 995, 1010, 1005, r)),
              "");
}

TEST(GerberArea, NarrowGapsCloseAtThePenWidthAndWideOnesStay) {
    // Two 40-mil squares 5 mil apart, and 8 mil apart: at pen 7 the first gap
    // closes and the second stays open, exactly as for the full area.
    const std::string g = inch24 +
                          "%ADD11R,0.0400X0.0400*%\nD11*\nX10000Y10000D03*\nX10450Y10000D03*\nX10000Y10480D03*\n"
                          "M02*\n";
    area_case c{"gaps", g,
                plp::both(plp::both(plp::rect(980, 980, 1020, 1020), plp::rect(1025, 980, 1065, 1020)),
                          plp::rect(980, 1028, 1020, 1068)),
                980, 980, 1065, 1068};
    expect_area(c, {1, 2, 3, 6, 7, 8, 9, 10, 100});
    plp::result r = plp::convert(g, {"--pen", "7"});
    plp::pixels got = plp::board_raster(r.plot, 7);
    EXPECT_TRUE(got.at(1022, 1000));   // the 5-mil gap is closed
    EXPECT_FALSE(got.at(1000, 1024));  // the 8-mil gap is not
}

}  // namespace
