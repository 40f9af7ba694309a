#include "plotprep/diag.h"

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

std::string mm_inch(double mil) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.3f mm (%.4f in)", mil * 0.0254, mil / 1000.0);
    return buf;
}

}  // namespace plotprep
