// The time model on programs small enough to work out by hand, with the
// default limits: 500 mm/s^2, junction deviation 0.01 mm, rapids at
// 1000 mm/min (16.667 mm/s).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "milcode/summary.h"
#include "milcode/timing.h"

namespace {

using milcode::position;

// A 90-degree corner: sin(45 deg) = 0.70711, v^2 = 500 * 0.01 * 0.70711 /
// (1 - 0.70711) = 12.0711 (mm/s)^2, v = 3.4743 mm/s.

double seconds_of(const std::string& program) {
    std::string copy = program;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    milcode::reader rd(f);
    milcode::summary s;
    milcode::event e;
    while (rd.next(e)) s.add(e);
    std::fclose(f);
    return s.seconds();
}

TEST(time_model, long_move_accelerates_cruises_and_decelerates) {
    // 100 mm at 600 mm/min (10 mm/s): 0.02 s and 0.1 mm to reach the feed,
    // the same to stop, 99.8 mm at 10 mm/s: 0.02 + 9.98 + 0.02.
    milcode::planner p({});
    p.add({0, 0, 0}, {10000, 0, 0}, 600);
    EXPECT_NEAR(p.finish(), 10.02, 1e-9);
}

TEST(time_model, short_move_never_reaches_its_feed) {
    // 1 mm at 6000 mm/min: the peak v^2 = 500 * 1 = 500, v = 22.361 mm/s,
    // 2 * 22.361 / 500 = 0.089443 s (length over feed would say 0.01 s).
    milcode::planner p({});
    p.add({0, 0, 0}, {0, 100, 0}, 6000);
    EXPECT_NEAR(p.finish(), 0.0894427, 1e-6);
}

TEST(time_model, square_at_a_slow_feed_keeps_its_speed_through_the_corners) {
    // 60 mm/min = 1 mm/s is below the corner speed of 3.47 mm/s: the 40 mm
    // run like one move, 0.002 s to start and to stop, 39.998 mm at 1 mm/s.
    EXPECT_NEAR(seconds_of("G29 F100\nG01 X1000\nY1000\nX0\nY0\n"), 40.002, 1e-9);
}

TEST(time_model, square_at_a_fast_feed_slows_down_at_each_corner) {
    // 6000 mm/min = 100 mm/s cannot be reached on a 10 mm side between
    // corners at v^2 = 12.0711: each side is a triangle.
    //   first side, from rest: peak^2 = (10000 + 12.0711) / 2 = 5006.04,
    //     peak = 70.75334; 70.75334 / 500 + (70.75334 - 3.47434) / 500 = 0.2760647
    //   middle sides: peak^2 = (10000 + 2 * 12.0711) / 2 = 5012.07,
    //     peak = 70.79598; 2 * (70.79598 - 3.47434) / 500 = 0.2692866
    //   last side, to rest: as the first.
    // 2 * 0.2760647 + 2 * 0.2692866 = 1.0907026 s.
    double t = seconds_of("G29 F10000\nG01 X1000\nY1000\nX0\nY0\n");
    EXPECT_NEAR(t, 1.0907026, 2e-6);
}

TEST(time_model, row_of_short_dots_stops_at_every_dot) {
    // Ten dots 0.1 mm apart: a rapid 0.1 mm along X, a feed 0.1 mm down at
    // 6000 mm/min, a rapid 0.1 mm up. Down then up is a reversal (a stop);
    // X to Z and Z to X are 90-degree corners (v^2 = 12.0711). No move of
    // 0.1 mm gets near its speed: 2 * 500 * 0.1 = 100 (mm/s)^2 at most.
    //   X between corners: peak^2 = (100 + 2 * 12.0711) / 2 = 62.0711,
    //     2 * (7.87852 - 3.47434) / 500 = 0.0176167
    //   down from a corner to a stop, or up from a stop to a corner:
    //     peak^2 = (100 + 12.0711) / 2 = 56.0355, (7.48569 - 3.47434) / 500
    //     + 7.48569 / 500 = 0.0229941
    //   the first X from rest: as down, 0.0229941
    //   the last up, to rest: peak^2 = 50, 2 * 7.07107 / 500 = 0.0282843
    // 20 of the second kind (the first X, ten downs, nine ups), nine
    // middle X moves and the last up:
    // 0.0229941 * 20 + 0.0176167 * 9 + 0.0282843 = 0.6467166
    std::string program = "G29 F10000\n";
    for (int i = 1; i <= 10; ++i) program += "G00 X" + std::to_string(10 * i) + "\nG01 Z-10\nG00 Z0\n";
    EXPECT_NEAR(seconds_of(program), 0.6467166, 2e-6);
}

TEST(time_model, looks_ahead_only_as_far_as_the_buffer_holds) {
    // 1000 moves of 0.01 mm in a straight line at 6000 mm/min: each move
    // must be able to stop within the 15 in the buffer, so the speed stays
    // at v^2 = 2 * 500 * 14 * 0.01 = 140 (11.83 mm/s): 10 mm take a little
    // more than 10 / 11.83 = 0.845 s, not the 0.1 s of length over feed.
    milcode::planner p({});
    for (int i = 0; i < 1000; ++i) p.add({i, 0, 0}, {i + 1, 0, 0}, 6000);
    double t = p.finish();
    EXPECT_GT(t, 10 / std::sqrt(140.0));
    EXPECT_LT(t, 10 / std::sqrt(140.0) + 0.03);
}

TEST(time_model, z_moves_and_dwells_count_in_full) {
    // 2 mm up at 1000 mm/min: 16.667 mm/s, 0.033333 s and 0.27778 mm at
    // each end, 1.44444 mm at the rapid speed: 0.066667 + 0.086667.
    EXPECT_NEAR(seconds_of("(x)\nG0 Z2\nG4 P2.5\n"), 0.153333 + 2.5, 1e-6);
    EXPECT_NEAR(seconds_of("(x)\nM3 S10000\nG4 P2\nM5\nM30\n"), 2.0, 1e-12);
}

TEST(time_model, feed_moves_without_a_feed_give_no_time) {
    EXPECT_LT(seconds_of("G29\nG01 X100\n"), 0);
    milcode::summary s;
    EXPECT_NE(s.text().find("time: 0:00:00\n"), std::string::npos);
}

TEST(clock_text, rounds_to_the_second) {
    EXPECT_EQ(milcode::clock_text(0), "0:00:00");
    EXPECT_EQ(milcode::clock_text(59.5), "0:01:00");
    EXPECT_EQ(milcode::clock_text(3599.4), "0:59:59");
    EXPECT_EQ(milcode::clock_text(36000 + 61), "10:01:01");
}

}  // namespace
