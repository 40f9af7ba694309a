#include "plotprep/diag.h"

#include <algorithm>
#include <cstdio>

namespace plotprep {

std::string printable(std::string_view text) {
    constexpr size_t limit = 80;
    std::string out;
    for (unsigned char c : text) {
        char buf[8];
        size_t n;
        if (c >= 0x20 && c <= 0x7E) {
            buf[0] = static_cast<char>(c);
            n = 1;
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            n = 4;
        }
        if (out.size() + n > limit) break;
        out.append(buf, n);
    }
    return out;
}

void diag::warn(const std::string& kind, long line, std::string_view text) {
    if (muted) return;
    kind_record& k = kinds_[kind];
    ++k.count;
    if (line > 0 && k.first.size() < shown) k.first.emplace_back(line, printable(text));
}

uint64_t diag::count(const std::string& kind) const {
    auto it = kinds_.find(kind);
    return it == kinds_.end() ? 0 : it->second.count;
}

std::string diag::report() const {
    std::string out;
    for (const auto& [kind, k] : kinds_) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(k.count));
        out += "warning: " + kind + " (" + buf + (k.count == 1 ? " time" : " times") + ")";
        if (k.first.empty()) {
            out += "\n";
            continue;
        }
        out += k.count > k.first.size() ? ", first at:\n" : ", at:\n";
        for (const auto& [line, text] : k.first) {
            std::snprintf(buf, sizeof buf, "  line %ld: ", line);
            out += buf + text + "\n";
        }
    }
    return out;
}

work_meter::work_meter(uint64_t input_bytes)
    : bound_(bound_per_megabyte * std::max(1.0, static_cast<double>(input_bytes) / 1048576.0)) {}

void work_meter::charge(work kind, double units, long line) {
    size_t k = static_cast<size_t>(kind);
    if (units_[k] == 0 && units > 0) first_[k] = line;
    units_[k] += units;
    total_ += units;
    if (total_ <= bound_) return;
    static const char* what[] = {
        "flashes and strokes cover too many pixel rows",
        "step-and-repeat copies multiply the work of their block too far",
        "region and polygon edges span too many pixel rows",
        "arcs and circles need too many chords",
        "the plot would hold too many moves",
        "aperture macros take too much work to expand",
    };
    size_t most = 0;
    for (size_t i = 1; i < 6; ++i)
        if (units_[i] > units_[most]) most = i;
    std::string m = std::string("too much work: ") + what[most];
    if (first_[most] > 0) m += " (from line " + std::to_string(first_[most]) + ")";
    throw failure(m);
}

std::string mm_inch(double mil) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.3f mm (%.4f in)", mil * 0.0254, mil / 1000.0);
    return buf;
}

}  // namespace plotprep
