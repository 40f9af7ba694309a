#include "milview/draw.h"

#include <algorithm>

namespace milview {

void path_builder::on_move(const move& mv) {
    if (mv.plunge) {
        finish();
        c_.dot(mv.to, mv.to.z == deepest_ ? ink::cut : ink::hatch);
        return;
    }
    if (!mv.moves_xy()) return;
    ink k = !mv.cuts() ? ink::travel : mv.depth_z() == deepest_ ? ink::cut : ink::hatch;
    if (!open_ || k != ink_) {
        finish();
        c_.begin(k, mv.from);
        open_ = true;
        ink_ = k;
    }
    c_.line_to(mv.to);
}

void path_builder::finish() {
    if (open_) c_.end();
    open_ = false;
}

int64_t plunge_spacing::smallest() {
    int64_t best = 0;
    for (auto* v : {&xs_, &ys_}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
        for (size_t i = 1; i < v->size(); ++i) {
            int64_t d = (*v)[i] - (*v)[i - 1];
            if (best == 0 || d < best) best = d;
        }
    }
    return best;
}

int64_t nice_length(double limit) {
    int64_t p = 1;
    while (static_cast<double>(p) * 10 <= limit && p < INT64_MAX / 100) p *= 10;
    if (static_cast<double>(p) * 5 <= limit) return p * 5;
    if (static_cast<double>(p) * 2 <= limit) return p * 2;
    return p;
}

std::string length_label(int64_t units) {
    char b[64];
    if (units % 100 == 0)
        std::snprintf(b, sizeof b, "%lld mm", static_cast<long long>(units / 100));
    else if (units % 10 == 0)
        std::snprintf(b, sizeof b, "%.1f mm", static_cast<double>(units) / 100.0);
    else
        std::snprintf(b, sizeof b, "%.2f mm", static_cast<double>(units) / 100.0);
    return b;
}

std::string extent_label(const summary& s) {
    char b[160];
    std::snprintf(b, sizeof b, "X %.2f..%.2f mm, Y %.2f..%.2f mm", static_cast<double>(s.xmin) / 100.0,
                  static_cast<double>(s.xmax) / 100.0, static_cast<double>(s.ymin) / 100.0,
                  static_cast<double>(s.ymax) / 100.0);
    return b;
}

}  // namespace milview
