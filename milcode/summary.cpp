#include "milcode/summary.h"

#include <cmath>
#include <cstdio>

namespace milcode {

void summary::add(const event& e) {
    switch (e.kind) {
    case event::move: on_move(e.mv); break;
    case event::dwell: time.dwell(e.seconds); break;
    case event::spindle: time.stop(); break;  // GRBL waits for the moves before switching
    case event::bad: ++bad_lines; break;
    }
}

void summary::on_move(const move& mv) {
    if (mv.plunge)
        ++plunge;
    else if (mv.feed)
        ++feed;
    else
        ++rapid;
    if (mv.moves_xy()) {
        double dx = static_cast<double>(mv.to.x - mv.from.x);
        double dy = static_cast<double>(mv.to.y - mv.from.y);
        double len = std::sqrt(dx * dx + dy * dy);
        (mv.cuts() ? cut : travel) += len;
    }
    if (mv.to.x < xmin) xmin = mv.to.x;
    if (mv.to.x > xmax) xmax = mv.to.x;
    if (mv.to.y < ymin) ymin = mv.to.y;
    if (mv.to.y > ymax) ymax = mv.to.y;
    if (mv.to.z < 0) {
        if (mv.to.z < deepest_z) deepest_z = mv.to.z;
        auto it = depths.find(mv.to.z);
        if (it != depths.end()) {
            ++it->second;
        } else if (depths.size() < max_depths) {
            depths.emplace(mv.to.z, 1);
        } else if (mv.to.z < depths.rbegin()->first) {
            // Deeper than the shallowest kept: it takes that one's place.
            auto last = std::prev(depths.end());
            unlisted += last->second;
            depths.erase(last);
            depths.emplace(mv.to.z, 1);
        } else {
            ++unlisted;
        }
    }
    if (mv.feed && !(mv.rate > 0)) {
        ++unfed;
        return;
    }
    time.add(mv.from, mv.to, mv.feed ? mv.rate : time.limits().rapid);
}

double summary::seconds() {
    double s = time.finish();
    return unfed ? -1 : s;
}

std::string summary::text() {
    auto mm = [](double v) { return v / 100.0; };
    std::string s;
    char b[256];
    std::snprintf(b, sizeof b, "moves: %llu rapid, %llu feed, %llu plunge\n",
                  static_cast<unsigned long long>(rapid), static_cast<unsigned long long>(feed),
                  static_cast<unsigned long long>(plunge));
    s += b;
    std::snprintf(b, sizeof b, "cut length: %.2f mm\n", mm(cut));
    s += b;
    std::snprintf(b, sizeof b, "travel length: %.2f mm\n", mm(travel));
    s += b;
    std::snprintf(b, sizeof b, "extent: X %.2f..%.2f mm, Y %.2f..%.2f mm\n",
                  mm(static_cast<double>(xmin)), mm(static_cast<double>(xmax)),
                  mm(static_cast<double>(ymin)), mm(static_cast<double>(ymax)));
    s += b;
    s += "depths:";
    for (const auto& d : depths) {  // ascending Z: the deepest first
        std::snprintf(b, sizeof b, " %.2f", mm(static_cast<double>(-d.first)));
        s += b;
    }
    if (depths.empty()) s += ' ';
    if (unlisted) {
        std::snprintf(b, sizeof b, " and %llu moves at shallower depths", static_cast<unsigned long long>(unlisted));
        s += b;
    }
    s += "\n";
    double t = seconds();
    s += t < 0 ? "time: unknown, the program gives no feed\n" : "time: " + clock_text(t) + "\n";
    return s;
}

}  // namespace milcode
