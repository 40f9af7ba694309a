#include "milcode/timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace milcode {

double move_seconds(double length, double v0_sqr, double v1_sqr, double nominal_sqr, double accel) {
    double v0 = std::sqrt(v0_sqr), v1 = std::sqrt(v1_sqr), vn = std::sqrt(nominal_sqr);
    double up = (nominal_sqr - v0_sqr) / (2 * accel);
    double down = (nominal_sqr - v1_sqr) / (2 * accel);
    if (up + down <= length) return (vn - v0) / accel + (vn - v1) / accel + (length - up - down) / vn;
    double peak = std::sqrt(std::max({(2 * accel * length + v0_sqr + v1_sqr) / 2, v0_sqr, v1_sqr}));
    return (peak - v0) / accel + (peak - v1) / accel;
}

void planner::add(const position& from, const position& to, double rate) {
    double d[3] = {static_cast<double>(to.x - from.x) / 100.0, static_cast<double>(to.y - from.y) / 100.0,
                   static_cast<double>(to.z - from.z) / 100.0};
    double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length == 0 || !(rate > 0)) return;
    block b;
    b.length = length;
    for (int i = 0; i < 3; ++i) b.unit[i] = d[i] / length;
    double v = rate / 60.0;
    b.nominal_sqr = v * v;
    b.entry_sqr = 0;
    if (at_rest_) {
        b.max_entry_sqr = 0;
    } else {
        // theta is the angle between the incoming move reversed and the
        // outgoing one: 180 degrees goes straight on, 0 turns back.
        double cos_theta = -(last_unit_[0] * b.unit[0] + last_unit_[1] * b.unit[1] + last_unit_[2] * b.unit[2]);
        double junction_sqr;
        if (cos_theta > 0.999999) {
            junction_sqr = 0;
        } else if (cos_theta < -0.999999) {
            junction_sqr = INFINITY;
        } else {
            double sin_half = std::sqrt(0.5 * (1.0 - cos_theta));
            junction_sqr = lim_.accel * lim_.junction_deviation * sin_half / (1.0 - sin_half);
        }
        b.max_entry_sqr = std::min({junction_sqr, b.nominal_sqr, last_nominal_sqr_});
    }
    at_rest_ = false;
    for (int i = 0; i < 3; ++i) last_unit_[i] = b.unit[i];
    last_nominal_sqr_ = b.nominal_sqr;
    if (count_ == lookahead) run_oldest();
    ring_[(head_ + count_) % lookahead] = b;
    ++count_;
}

// The oldest move runs with the plan the buffer holds now: the backward
// pass from a stop after the newest move gives each entry speed the moves
// after it allow, and the forward pass limits the oldest move's exit to what
// it can reach from its fixed entry.
void planner::run_oldest() {
    block& first = ring_[head_];
    double next_entry = 0;
    for (int k = count_ - 1; k >= 1; --k) {
        const block& b = ring_[(head_ + k) % lookahead];
        next_entry = std::min(b.max_entry_sqr, next_entry + 2 * lim_.accel * b.length);
    }
    double exit_sqr = count_ > 1 ? std::min(next_entry, first.entry_sqr + 2 * lim_.accel * first.length) : 0;
    seconds_ += move_seconds(first.length, first.entry_sqr, exit_sqr, first.nominal_sqr, lim_.accel);
    head_ = (head_ + 1) % lookahead;
    --count_;
    if (count_ > 0) ring_[head_].entry_sqr = exit_sqr;
}

void planner::stop() {
    while (count_ > 0) run_oldest();
    at_rest_ = true;
}

void planner::dwell(double seconds) {
    stop();
    if (seconds > 0) seconds_ += seconds;
}

double planner::finish() {
    stop();
    return seconds_;
}

std::string clock_text(double seconds) {
    double whole = std::floor(seconds + 0.5);
    if (!(whole >= 0)) whole = 0;
    if (whole > 1e12) whole = 1e12;
    auto s = static_cast<unsigned long long>(whole);
    char b[48];
    std::snprintf(b, sizeof b, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    return b;
}

}  // namespace milcode
