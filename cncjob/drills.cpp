#include "cncjob/drills.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cncjob {

namespace {

// Splits text into lines without their CR and LF.
template <class F>
void each_line(const std::string& s, F f) {
    size_t i = 0;
    while (i < s.size()) {
        size_t e = s.find('\n', i);
        if (e == std::string::npos) e = s.size();
        size_t end = e;
        while (end > i && s[end - 1] == '\r') --end;
        f(std::string_view(s).substr(i, end - i));
        i = e + 1;
    }
}

bool number_after(std::string_view line, char letter, long& v) {
    size_t p = line.find(letter);
    if (p == std::string_view::npos) return false;
    std::string t(line.substr(p + 1, 24));
    char* end = nullptr;
    long r = std::strtol(t.c_str(), &end, 10);
    if (end == t.c_str()) return false;
    v = r;
    return true;
}

}  // namespace

std::vector<plot_record> plot_records(const std::string& plot) {
    std::vector<plot_record> r;
    each_line(plot, [&](std::string_view l) {
        if (l.size() < 2) return;
        char a = static_cast<char>(std::toupper(static_cast<unsigned char>(l[0])));
        char b = static_cast<char>(std::toupper(static_cast<unsigned char>(l[1])));
        if (a != 'P' || (b != 'U' && b != 'D')) return;
        plot_record rec{b == 'D', r.empty() ? point{} : r.back().p};
        if (l.size() > 5) {
            std::string t(l.substr(5));
            char* end = nullptr;
            long x = std::strtol(t.c_str(), &end, 10);
            if (end != t.c_str()) {
                rec.p.x = x;
                if (*end == ',') {
                    const char* ys = end + 1;
                    long y = std::strtol(ys, &end, 10);
                    if (end != ys) rec.p.y = y;
                }
            }
        }
        r.push_back(rec);
    });
    return r;
}

std::vector<point> plot_holes(const std::string& plot) {
    std::vector<plot_record> r = plot_records(plot);
    std::vector<point> h;
    for (size_t t = 2; t + 1 < r.size(); t += 4) h.push_back(r[t].p);
    return h;
}

std::vector<point> mil_holes(const std::string& mil) {
    std::vector<point> h;
    point at;
    each_line(mil, [&](std::string_view l) {
        long v;
        bool feed = l.rfind("G01", 0) == 0 || l.rfind("G1 ", 0) == 0;
        if (number_after(l, 'X', v)) at.x = v;
        if (number_after(l, 'Y', v)) at.y = v;
        long z;
        if (feed && l.find('X') == std::string_view::npos && number_after(l, 'Z', z) && z < 0) h.push_back(at);
    });
    return h;
}

long frame::x(long plot_x) const {
    float q = 2.54f;
    return static_cast<long>(static_cast<float>(plot_x - ox) * q);
}

long frame::y(long plot_y) const {
    float q = 2.54f;
    return static_cast<long>(static_cast<float>(plot_y - oy) * q);
}

bool solve_frame(const std::vector<point>& plot, const std::vector<point>& mil, frame& f) {
    if (plot.empty() || plot.size() != mil.size()) return false;
    frame best;
    bool fx = false, fy = false;
    long cx = plot[0].x - std::lround(mil[0].x / 2.54);
    long cy = plot[0].y - std::lround(mil[0].y / 2.54);
    for (long d = -3; d <= 3 && !(fx && fy); ++d) {
        frame t{cx + d, cy + d};
        if (!fx) {
            bool ok = true;
            for (size_t i = 0; i < plot.size() && ok; ++i) ok = t.x(plot[i].x) == mil[i].x;
            if (ok) best.ox = t.ox, fx = true;
        }
        if (!fy) {
            bool ok = true;
            for (size_t i = 0; i < plot.size() && ok; ++i) ok = t.y(plot[i].y) == mil[i].y;
            if (ok) best.oy = t.oy, fy = true;
        }
    }
    if (!fx || !fy) return false;
    f = best;
    return true;
}

std::string drill_program(const std::vector<point>& holes, long depth, bool mirror) {
    std::string s = "G29\r\n";
    char buf[96];
    for (const point& p : holes) {
        std::snprintf(buf, sizeof buf, "G00 Z200\r\nG00 X%ld Y%ld\r\nG00 Z0\r\nG01 Z-%ld\r\n", p.x, mirror ? -p.y : p.y,
                      depth);
        s += buf;
    }
    s += "G00 Z200\r\nG00 Z2000\r\nG00 X0 Y0\r\n";
    return s;
}

std::vector<tool_line> summary_tools(const std::string& summary) {
    std::vector<tool_line> t;
    each_line(summary, [&](std::string_view l) {
        // "  tool 13, diameter 0.711 mm (0.0280 in): 360 holes"
        if (l.rfind("  ", 0) != 0 || l.size() < 4 || l[2] == ' ') return;
        std::string s(l.substr(2));
        size_t sp = s.find(' ');
        if (sp == std::string::npos || s.compare(0, sp, "holes") == 0) return;
        const char* p = s.c_str() + sp + 1;
        char* end = nullptr;
        long n = std::strtol(p, &end, 10);
        if (end == p || (*end != ',' && *end != ':')) return;
        tool_line tl;
        tl.number = n;
        size_t d = s.find(", diameter ");
        if (d != std::string::npos) tl.diameter_mm = std::strtod(s.c_str() + d + 11, nullptr);
        size_t c = s.find(": ");
        if (c == std::string::npos) return;
        tl.holes = std::strtol(s.c_str() + c + 2, nullptr, 10);
        if (s.find(" hole", c) == std::string::npos) return;
        t.push_back(tl);
    });
    return t;
}

}  // namespace cncjob
