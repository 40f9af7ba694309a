// The machining time of a program as a GRBL-like controller plans its
// motion: every move accelerates and decelerates at one rate up to its
// feed, the speed at each junction of two moves is limited by the junction
// deviation, and the planner looks ahead over as many moves as GRBL holds
// in its buffer, planning them to come to rest after the last one.
#pragma once

#include <cstdint>
#include <string>

#include "milcode/reader.h"

namespace milcode {

struct motion_limits {
    double accel = 500;                // mm/s^2, every move
    double junction_deviation = 0.01;  // mm
    double rapid = 1000;               // mm/min, the speed of rapid moves
};

class planner {
public:
    // GRBL 1.1 on an Arduino Uno plans 15 moves ahead (a ring of 16).
    static constexpr int lookahead = 15;

    explicit planner(const motion_limits& lim) : lim_(lim) {}

    // A straight move between two points in 0.01 mm at `rate` mm/min (the
    // feed of a feed move; for a rapid, pass limits().rapid). A move of no
    // length takes no time and leaves the junction as it is.
    void add(const position& from, const position& to, double rate);
    // The machine comes to rest (a spindle switched, the program's end).
    void stop();
    // Comes to rest and waits.
    void dwell(double seconds);
    // Seconds of every move and dwell given so far, once they are done: call
    // at the end of the program (it comes to rest).
    double finish();

    const motion_limits& limits() const { return lim_; }

private:
    struct block {
        double length;       // mm
        double unit[3];      // direction
        double nominal_sqr;  // (mm/s)^2
        double max_entry_sqr;
        double entry_sqr;    // fixed once the block is the oldest
    };
    void run_oldest();

    motion_limits lim_;
    block ring_[lookahead];
    int head_ = 0, count_ = 0;
    bool at_rest_ = true;  // the next move starts from a stop
    double last_unit_[3] = {};
    double last_nominal_sqr_ = 0;
    double seconds_ = 0;
};

// Seconds to run `length` mm entering at speed^2 `v0_sqr`, leaving at
// `v1_sqr`, at most `nominal_sqr`, accelerating at `accel` (a trapezoid, or
// a triangle when the move is too short to reach its speed).
double move_seconds(double length, double v0_sqr, double v1_sqr, double nominal_sqr, double accel);

// "H:MM:SS", to the nearest second.
std::string clock_text(double seconds);

}  // namespace milcode
