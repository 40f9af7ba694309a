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

namespace {

// Length of the well-formed UTF-8 sequence at the start of s, 0 if none
// (overlong forms, surrogates and code points past U+10FFFF are not).
size_t utf8_length(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    if (c == 0xEF && b(1) == 0xBF && b(2) >= 0xBE) return 0;  // U+FFFE, U+FFFF: not XML characters
    return n;
}

}  // namespace

// Text for XML: markup characters escaped, control bytes shown as '?', and
// any byte that is not part of well-formed UTF-8 (a file name may hold
// anything) replaced by U+FFFD, so that the drawing stays valid XML.
std::string xml_text(std::string_view s) {
    std::string r;
    while (!s.empty()) {
        size_t n = utf8_length(s);
        if (n == 0) {
            r += "\xEF\xBF\xBD";
            s.remove_prefix(1);
            continue;
        }
        if (n > 1) {
            r.append(s.data(), n);
            s.remove_prefix(n);
            continue;
        }
        char c = s[0];
        s.remove_prefix(1);
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        default:
            // Control bytes are not allowed in XML text.
            r += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    }
    return r;
}

namespace {

void sort_unique(std::vector<int64_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

void plunge_spacing::on_move(const move& mv) {
    if (!mv.plunge) return;
    xs_.push_back(mv.to.x);
    ys_.push_back(mv.to.y);
    if (xs_.size() + ys_.size() < compact_at_) return;
    sort_unique(xs_);
    sort_unique(ys_);
    compact_at_ = std::max(compact_at_, 2 * (xs_.size() + ys_.size()));
}

int64_t plunge_spacing::smallest() {
    int64_t best = 0;
    for (auto* v : {&xs_, &ys_}) {
        sort_unique(*v);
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
