// The outline's centre line: pieces in any order and direction close into
// loops, and the cut-out paths that come of them.
#include "cncjob/outline.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cncjob/error.h"

namespace {

const std::string head = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.150000*%\nD10*\n";

// A 20 x 10 mm rectangle as four separate strokes, scrambled and some
// drawn backwards, as CAD programs write outlines.
const std::string scrambled = head +
                              "X20000000Y10000000D02*\nX20000000Y0D01*\n"
                              "X0Y0D02*\nX0Y10000000D01*\n"
                              "X0Y0D02*\nX20000000Y0D01*\n"
                              "X0Y10000000D02*\nX20000000Y10000000D01*\nM02*\n";

TEST(Outline, PiecesInAnyOrderCloseIntoOneLoop) {
    int open = -1;
    std::vector<cncjob::loop> loops = cncjob::read_outline("x.gbr", scrambled, open);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(open, 0);
    EXPECT_NEAR(std::fabs(cncjob::loop_area(loops[0])), 200, 1e-6);
}

TEST(Outline, StrokesShorterThanTheJoinToleranceStillMakeOneLoop) {
    // A circle of radius 5 mm as 5000 strokes of 6 micrometres, scrambled,
    // every other one drawn backwards.
    const int n = 5000;
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = (i * 1543) % n;  // 1543 is prime to 5000
    auto at = [&](int i) {
        double a = 2 * M_PI * (i % n) / n;
        return std::to_string(std::lround((5 + 5 * std::cos(a)) * 1e6)) + "Y" +
               std::to_string(std::lround((5 + 5 * std::sin(a)) * 1e6));
    };
    std::string g = head;
    for (int k = 0; k < n; ++k) {
        int i = order[k], a = k % 2 ? i + 1 : i, b = k % 2 ? i : i + 1;
        g.append("X").append(at(a)).append("D02*\nX").append(at(b)).append("D01*\n");
    }
    int open = -1;
    auto loops = cncjob::read_outline("c.gbr", g + "M02*\n", open);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(open, 0);
    EXPECT_NEAR(std::fabs(cncjob::loop_area(loops[0])), M_PI * 25, 0.01);
}

TEST(Outline, InchCoordinatesAndArcsInOneQuadrantMode) {
    // A 1 inch circle of radius 0.5 drawn as four quarter arcs in G74 mode
    // with unsigned offsets, leading zeros omitted.
    std::string c =
        "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.010*%\nD10*\nG74*\nX10000Y5000D02*\n"
        "G03X5000Y10000I5000J0D01*\nG03X0Y5000I0J5000D01*\nG03X5000Y0I5000J0D01*\n"
        "G03X10000Y5000I0J5000D01*\nM02*\n";
    int open = 0;
    auto loops = cncjob::read_outline("c.gbr", c, open);
    ASSERT_EQ(loops.size(), 1u);
    for (const auto& p : loops[0]) EXPECT_NEAR(std::hypot(p.x - 12.7, p.y - 12.7), 12.7, 0.003);
}

TEST(Outline, OutlineDrawnTwiceIsCutOnceAndNarrowWindowsAreLeftWithANote) {
    std::string twice = scrambled.substr(0, scrambled.size() - 5) + scrambled.substr(head.size());
    // A 1 mm round window, narrower than the 2 mm bit.
    twice = twice.substr(0, twice.size() - 5) + "X6000000Y5000000D02*\nG75*\nG02X6000000Y5000000I-500000J0D01*\nM02*\n";
    int open = 0;
    auto loops = cncjob::read_outline("t.gbr", twice, open);
    ASSERT_EQ(loops.size(), 3u);
    std::vector<std::string> notes;
    cncjob::cutout_settings s;
    auto paths = cncjob::cutout_paths(loops, s, notes);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(paths[0].outer);
    EXPECT_EQ(paths[0].tabs.size(), 4u);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("drawn twice"), std::string::npos);
    EXPECT_NE(notes[1].find("narrower than the 2.00 mm tool"), std::string::npos);
    // Round joins: the offset rectangle is 22 x 12 with quarter circles.
    EXPECT_NEAR(cncjob::loop_length(paths[0].points), 2 * 20 + 2 * 10 + 2 * M_PI, 0.01);
}

TEST(Outline, AFileOfOpenStrokesIsRefused) {
    int open = 0;
    EXPECT_THROW(cncjob::read_outline("o.gbr", head + "X0Y0D02*\nX1000000Y0D01*\nM02*\n", open), cncjob::job_error);
    EXPECT_THROW(cncjob::read_outline("o.txt", "just words\n", open), cncjob::job_error);
    // A sign without a number once made the HP-GL reader loop for ever.
    EXPECT_THROW(cncjob::read_outline("o.plt", "IN+SP1;\nPA 3099,6419;PD;PA 5436,6419;PA +;\n", open),
                 cncjob::job_error);
}

}  // namespace
