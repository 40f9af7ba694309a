// Gerber RS-274X: the copper layer as an area. The file is read twice: once
// to measure the drawing (and to collect the summary and the warnings), once
// to paint it into the 1-mil layer. Step-and-repeat blocks are read again
// for each copy.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plotprep/diag.h"
#include "plotprep/fixed.h"
#include "plotprep/layer.h"
#include "plotprep/plotout.h"
#include "plotprep/run.h"
#include "plotprep/source.h"

namespace plotprep {

namespace {

constexpr size_t block_limit = 1 << 22;          // bytes a block may hold
constexpr size_t aperture_limit = 1 << 20;       // apertures and macros a file may define
constexpr size_t contour_limit = 8u << 20;       // vertices of one region contour
constexpr uint64_t object_limit = 50000000;      // objects drawn, copies included
constexpr uint64_t copy_limit = 1000000;         // copies of one step-and-repeat block
constexpr size_t macro_text_limit = 64u << 20;   // bytes of all macro bodies
constexpr uint64_t expansion_limit = 4u << 20;   // primitives and outline points of all apertures
constexpr uint64_t replay_limit = 1ull << 32;    // bytes read again for step and repeat
constexpr double chord_tolerance = 0.45;         // mil; the promise is 0.5
constexpr long chord_limit = 100000;             // chords of one curve
constexpr double pi = 3.14159265358979323846;
constexpr double chord_work = 300;               // work_meter units to work out one chord
constexpr double byte_work = 200;                // work_meter units to read one byte of a block again
constexpr double copy_work = 15000;              // and to start a copy and draw its objects
constexpr double macro_char_work = 350;          // to expand one character of a macro body

// --- blocks -----------------------------------------------------------------

struct block {
    std::string text;  // without the '*'; CR and LF removed
    long line = 0;
    bool extended = false;  // inside %...%
    bool first = false;     // the first block of its %...% group
};

class blocks {
public:
    explicit blocks(source& s) : src_(s) {}

    // Next block; false at the end of the file.
    bool next(block& b) {
        b.text.clear();
        b.line = 0;
        for (;;) {
            long line = src_.line();
            int c = src_.get();
            if (c < 0) {
                if (has_text(b.text)) {
                    finish(b);
                    return true;
                }
                return false;
            }
            if (c == '\r' || c == '\n') continue;
            if (c == '%') {
                if (has_text(b.text)) {
                    // A block closed by '%' without its '*'.
                    finish(b);
                    ext_ = !ext_;
                    first_ = ext_;
                    return true;
                }
                b.text.clear();
                ext_ = !ext_;
                first_ = ext_;
                continue;
            }
            if (c == '*') {
                if (!has_text(b.text)) {
                    b.text.clear();
                    continue;  // empty block
                }
                finish(b);
                return true;
            }
            if (b.text.empty()) b.line = line;
            if (b.text.size() >= block_limit) throw failure("block longer than 4 MiB", b.line);
            b.text.push_back(static_cast<char>(c));
        }
    }

    struct mark {
        source::mark at;
        bool ext, first;
    };
    mark here() const { return {src_.here(), ext_, first_}; }
    void go(const mark& m) {
        src_.go(m.at);
        ext_ = m.ext;
        first_ = m.first;
    }

private:
    static bool has_text(const std::string& t) {
        for (char c : t)
            if (c != ' ' && c != '\t') return true;
        return false;
    }
    void finish(block& b) {
        b.extended = ext_;
        b.first = first_;
        first_ = false;
    }
    source& src_;
    bool ext_ = false, first_ = false;
};

// How a block is shown in a warning.
std::string shown(const block& b) { return b.extended ? "%" + b.text + "*%" : b.text + "*"; }

// --- aperture macros ----------------------------------------------------------

// Arithmetic of macro bodies: numbers, $n, + - x X /, unary signs, brackets.
class expr {
public:
    expr(std::string_view s, const std::vector<double>& vars) : s_(s), v_(vars) {}
    bool eval(double& out) {
        if (!sum(out, 0)) return false;
        skip();
        return p_ == s_.size();
    }

private:
    static constexpr int depth_limit = 64;
    void skip() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    }
    bool sum(double& out, int depth) {
        if (!product(out, depth)) return false;
        for (;;) {
            skip();
            if (p_ >= s_.size() || (s_[p_] != '+' && s_[p_] != '-')) return true;
            char op = s_[p_++];
            double r;
            if (!product(r, depth)) return false;
            out = op == '+' ? out + r : out - r;
        }
    }
    bool product(double& out, int depth) {
        if (!factor(out, depth)) return false;
        for (;;) {
            skip();
            if (p_ >= s_.size() || (s_[p_] != 'x' && s_[p_] != 'X' && s_[p_] != '/')) return true;
            char op = s_[p_++];
            double r;
            if (!factor(r, depth)) return false;
            out = op == '/' ? out / r : out * r;
        }
    }
    bool factor(double& out, int depth) {
        if (depth > depth_limit) return false;
        skip();
        if (p_ >= s_.size()) return false;
        char c = s_[p_];
        if (c == '-' || c == '+') {
            ++p_;
            if (!factor(out, depth + 1)) return false;
            if (c == '-') out = -out;
            return true;
        }
        if (c == '(') {
            ++p_;
            if (!sum(out, depth + 1)) return false;
            skip();
            if (p_ >= s_.size() || s_[p_] != ')') return false;
            ++p_;
            return true;
        }
        if (c == '$') {
            ++p_;
            size_t n = 0, start = p_;
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9' && p_ - start < 9) n = n * 10 + (s_[p_++] - '0');
            if (p_ == start) return false;
            out = n < v_.size() ? v_[n] : 0.0;
            return true;
        }
        size_t start = p_;
        while (p_ < s_.size() && ((s_[p_] >= '0' && s_[p_] <= '9') || s_[p_] == '.')) ++p_;
        if (p_ == start) return false;
        nano v;
        if (!parse_decimal(s_.substr(start, p_ - start), v)) return false;
        out = real(v);
        return true;
    }
    std::string_view s_;
    const std::vector<double>& v_;
    size_t p_ = 0;
};

struct macro {
    std::vector<std::pair<std::string, long>> body;  // statements and their lines
    size_t chars = 0;                                // of all statements
};

// --- the image ------------------------------------------------------------------

struct aperture {
    char kind = 0;          // 'C', 'R', 'O', 'P' or 'M' (macro)
    double w = 0, h = 0;    // mil: C diameter in w; R width and height
    prim_ptr shape;         // the flash
};

struct fs_format {
    bool trailing = false;  // trailing zeros omitted (digits read from the left)
    bool incremental = false;
    int xi = 2, xd = 4, yi = 2, yd = 4;
};

// Modal state; saved at the start of a step-and-repeat block and restored
// for each copy.
struct modal {
    nano x = 0, y = 0;        // current point, file units
    int interp = 1;           // 1 linear, 2 clockwise, 3 counter-clockwise
    bool multi = false;       // G75
    int op = 0;               // last D01..D03, for blocks without one
    long ap = -1;             // current aperture
    bool dark = true;
    bool region = false;
    bool incremental = false;
};

class reader {
public:
    // The measuring reading charges `m` for the painting to come as well as
    // for its own work.
    reader(const settings& s, diag& d, summary& sum, work_meter& m, bool measuring)
        : src_(s.input), blk_(src_), d_(d), sum_(sum), meter_(m), measuring_(measuring) {}

    layer* paint = nullptr;  // null while measuring
    box bounds;              // of everything drawn, mil
    uint64_t apertures_defined = 0;
    bool saw_end = false;
    bool saw_unit = false, saw_fs = false;
    fs_format fs;
    unit u = unit::inch;

    void read() {
        block b;
        std::string group;  // code of the %...% group being read
        for (;;) {
            if (ended_ || !blk_.next(b)) {
                // The end of the file (or M02) also ends a repeated block.
                if (next_copy()) {
                    group.clear();
                    continue;
                }
                break;
            }
            if (b.extended) {
                if (b.first) group = code(b.text);
                if (group == "AM" && !b.first) {
                    macro_line(b);
                    continue;
                }
                // The next SR ends the block being repeated.
                if (code(b.text) == "SR" && next_copy()) {
                    group.clear();
                    continue;
                }
                parameter(b);
            } else {
                group.clear();
                data(b);
            }
        }
    }

private:
    static std::string code(const std::string& t) {
        std::string c;
        for (char ch : t) {
            if (ch == ' ') continue;
            c.push_back(ch);
            if (c.size() == 2) break;
        }
        return c;
    }
    static std::string strip(std::string_view t) {
        std::string s;
        for (char c : t)
            if (c != ' ' && c != '\t') s.push_back(c);
        return s;
    }
    void warn(const std::string& kind, const block& b) { d_.warn(kind, b.line, shown(b)); }

    // --- extended parameters ---
    void parameter(const block& b) {
        std::string t = strip(b.text);
        std::string c = t.substr(0, 2);
        std::string rest = t.size() > 2 ? t.substr(2) : "";
        if (c == "FS") return coordinate_format(rest, b);
        if (c == "MO") {
            if (rest == "IN") u = unit::inch;
            else if (rest == "MM") u = unit::mm;
            else return warn("unknown unit in MO, ignored", b);
            saw_unit = true;
            return;
        }
        if (c == "AD") return define(rest, b);
        if (c == "AM") {
            std::string name = rest;
            if (name.empty()) return warn("macro without a name, ignored", b);
            if (macros_.size() >= aperture_limit) throw failure("more than 1048576 aperture macros", b.line);
            cur_macro_ = &macros_[name];
            cur_macro_->body.clear();
            cur_macro_->chars = 0;
            return;
        }
        if (c == "LP") {
            if (rest == "D") st_.dark = true;
            else if (rest == "C") st_.dark = false;
            else warn("unknown polarity in LP, ignored", b);
            return;
        }
        if (c == "SR") return step_repeat(rest, b);
        if (c == "OF") {
            double a = 0, bb = 0;
            if (!pair_ab(rest, a, bb)) return warn("unreadable OF, ignored", b);
            of_a_ = a * mil_per_unit();
            of_b_ = bb * mil_per_unit();
            return;
        }
        if (c == "SF") {
            double a = 1, bb = 1;
            if (!pair_ab(rest, a, bb)) return warn("unreadable SF, ignored", b);
            sf_a_ = a;
            sf_b_ = bb;
            return;
        }
        if (c == "MI") {
            double a = 0, bb = 0;
            if (!pair_ab(rest, a, bb)) return warn("unreadable MI, ignored", b);
            mi_a_ = a != 0;
            mi_b_ = bb != 0;
            return;
        }
        if (c == "IP") {
            if (rest == "POS") return;
            if (rest == "NEG") throw failure("%IPNEG*%: negative image polarity is not supported", b.line);
            return warn("unknown image polarity in IP, ignored", b);
        }
        if (c == "AS") {
            if (rest == "AXBY") return;
            throw failure("%" + printable(t) + "*%: AS axis swap is not supported", b.line);
        }
        if (c == "IR") {
            nano v;
            if (parse_decimal(rest, v) && v == 0) return;  // no rotation
            throw failure("%" + printable(t) + "*%: IR image rotation is not supported", b.line);
        }
        if (c == "LM") {
            if (rest == "N") return;
            throw failure("%" + printable(t) + "*%: LM mirroring is not supported", b.line);
        }
        if (c == "LR") {
            nano v;
            if (parse_decimal(rest, v) && v == 0) return;
            throw failure("%" + printable(t) + "*%: LR rotation is not supported", b.line);
        }
        if (c == "LS") {
            nano v;
            if (parse_decimal(rest, v) && v == per_unit) return;
            throw failure("%" + printable(t) + "*%: LS scaling is not supported", b.line);
        }
        if (c == "AB") throw failure("%" + printable(t) + "*%: AB aperture blocks are not supported", b.line);
        if (c == "IN" || c == "LN" || c == "IC" || c == "TF" || c == "TA" || c == "TO" || c == "TD") return;
        warn("unknown parameter " + printable(c) + " ignored", b);
    }

    // "A<n>B<n>" with either part optional.
    static bool pair_ab(const std::string& s, double& a, double& b) {
        size_t pa = s.find('A'), pb = s.find('B');
        if (pa == std::string::npos && pb == std::string::npos) return false;
        nano v;
        if (pa != std::string::npos) {
            size_t e = pb != std::string::npos && pb > pa ? pb : s.size();
            if (!parse_decimal(s.substr(pa + 1, e - pa - 1), v)) return false;
            a = real(v);
        }
        if (pb != std::string::npos) {
            size_t e = pa != std::string::npos && pa > pb ? pa : s.size();
            if (!parse_decimal(s.substr(pb + 1, e - pb - 1), v)) return false;
            b = real(v);
        }
        return true;
    }

    void coordinate_format(const std::string& s, const block& b) {
        fs_format f;
        size_t i = 0;
        bool ok = true;
        while (i < s.size()) {
            char c = s[i++];
            if (c == 'L' || c == 'D') f.trailing = false;
            else if (c == 'T') f.trailing = true;
            else if (c == 'A') f.incremental = false;
            else if (c == 'I') f.incremental = true;
            else if (c == 'N' || c == 'G' || c == 'D' || c == 'M') {
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            } else if ((c == 'X' || c == 'Y') && i + 1 < s.size() && s[i] >= '0' && s[i] <= '9' &&
                       s[i + 1] >= '0' && s[i + 1] <= '9') {
                int a = s[i] - '0', d = s[i + 1] - '0';
                i += 2;
                if (c == 'X') f.xi = a, f.xd = d;
                else f.yi = a, f.yd = d;
            } else {
                ok = false;
            }
        }
        if (!ok) warn("unreadable part of FS ignored", b);
        fs = f;
        st_.incremental = f.incremental;
        saw_fs = true;
    }

    double mil_per_unit() const { return u == unit::inch ? 1000.0 : 1000.0 / 25.4; }

    void define(const std::string& s, const block& b) {
        // D<code><template>[,<params>]
        if (s.empty() || s[0] != 'D') return warn("unreadable AD, ignored", b);
        size_t i = 1;
        long code = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (code > 100000000) return warn("aperture number out of range, ignored", b);
            code = code * 10 + (s[i++] - '0');
        }
        if (i == 1) return warn("unreadable AD, ignored", b);
        size_t comma = s.find(',', i);
        std::string name = s.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        std::vector<double> p;
        if (comma != std::string::npos) {
            std::string rest = s.substr(comma + 1);
            size_t a = 0;
            while (a <= rest.size()) {
                size_t e = rest.find('X', a);
                if (e == std::string::npos) e = rest.size();
                nano v;
                if (!parse_decimal(rest.substr(a, e - a), v)) return warn("unreadable aperture parameter, aperture ignored", b);
                p.push_back(real(v));
                if (p.size() > 100000) return warn("too many aperture parameters, aperture ignored", b);
                a = e + 1;
            }
        }
        if (code < 10) warn("aperture number below D10", b);
        double k = mil_per_unit();
        aperture ap;
        if (name == "C" || name == "R" || name == "O" || name == "P") {
            ap.kind = name[0];
            size_t holes = name == "P" ? 3 : name == "C" ? 1 : 2;
            size_t need = name == "C" ? 1 : 2;
            if (p.size() < need) return warn("aperture with too few parameters ignored", b);
            bool hole = false;
            for (size_t h = holes; h < p.size(); ++h)
                if (p[h] > 0) hole = true;
            if (hole) warn("aperture hole ignored", b);
            if (name == "C") {
                ap.w = p[0] * k;
                ap.shape = make_disc(0, 0, ap.w / 2);
            } else if (name == "R") {
                ap.w = p[0] * k;
                ap.h = p[1] * k;
                double x = ap.w / 2, y = ap.h / 2;
                ap.shape = make_convex({{-x, -y}, {x, -y}, {x, y}, {-x, y}});
            } else if (name == "O") {
                double w = p[0] * k, h = p[1] * k;
                if (w > h)
                    ap.shape = make_capsule({-(w - h) / 2, 0}, {(w - h) / 2, 0}, h / 2);
                else
                    ap.shape = make_capsule({0, -(h - w) / 2}, {0, (h - w) / 2}, w / 2);
            } else {
                double dia = p[0] * k;
                double n = std::floor(p[1]);
                double rot = p.size() > 2 ? p[2] : 0;
                if (!(n >= 3 && n <= 12)) return warn("polygon aperture needs 3 to 12 vertices, ignored", b);
                std::vector<pt> v;
                for (int q = 0; q < static_cast<int>(n); ++q) {
                    double a = (rot + 360.0 * q / n) * pi / 180.0;
                    v.push_back(mirror({dia / 2 * std::cos(a), dia / 2 * std::sin(a)}));
                }
                ap.shape = make_convex(std::move(v));
            }
        } else {
            auto it = macros_.find(name);
            if (it == macros_.end()) return warn("aperture with an undefined macro ignored", b);
            ap.kind = 'M';
            ap.shape = expand(it->second, p, b);
            if (!ap.shape) return;
        }
        if (apertures_.size() >= aperture_limit && !apertures_.count(code))
            throw failure("more than 1048576 apertures", b.line);
        apertures_[code] = std::move(ap);
        ++apertures_defined;
    }

    pt mirror(pt p) const { return {mi_a_ ? -p.x : p.x, mi_b_ ? -p.y : p.y}; }

    void macro_line(const block& b) {
        if (!cur_macro_) return;
        macro_text_ += b.text.size();
        if (macro_text_ > macro_text_limit) throw failure("aperture macros longer than 64 MiB", b.line);
        cur_macro_->body.emplace_back(b.text, b.line);
        cur_macro_->chars += b.text.size();
    }

    // Each aperture holds its macro's primitives: their total is bounded,
    // however many apertures name one large macro.
    void expanded(uint64_t n, const block& b) {
        expansion_ += n;
        if (expansion_ > expansion_limit) throw failure("aperture macros expand to more than 4 million points", b.line);
    }

    // The macro's primitives for the parameters `p`, as one composite shape
    // in mil.
    prim_ptr expand(const macro& m, const std::vector<double>& p, const block& b) {
        // Both readings expand every aperture.
        charge(work::macros, 2 * macro_char_work * static_cast<double>(m.chars), b.line);
        std::vector<double> vars(p.size() + 1, 0.0);
        for (size_t i = 0; i < p.size(); ++i) vars[i + 1] = p[i];
        double k = mil_per_unit();
        std::vector<part> parts;
        auto rot = [&](double x, double y, double deg) {
            double a = deg * pi / 180.0, c = std::cos(a), s = std::sin(a);
            return mirror({(x * c - y * s) * k, (x * s + y * c) * k});
        };
        for (const auto& [text, line] : m.body) {
            std::string t = strip(text);
            if (t.empty()) continue;
            if (t[0] == '0' && (t.size() == 1 || t[1] != ',')) continue;  // comment
            block here{text, line, true, false};
            if (t[0] == '$') {
                size_t eq = t.find('=');
                size_t n = 0, i = 1;
                while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i < 9) n = n * 10 + (t[i++] - '0');
                double v;
                if (eq == std::string::npos || i != eq || n == 0 || n > 10000 ||
                    !expr(std::string_view(t).substr(eq + 1), vars).eval(v)) {
                    warn("unreadable macro variable, ignored", here);
                    continue;
                }
                if (n >= vars.size()) vars.resize(n + 1, 0.0);
                vars[n] = v;
                continue;
            }
            expanded(1, b);
            std::vector<double> a;
            size_t s = 0;
            bool bad = false;
            while (s <= t.size()) {
                size_t e = t.find(',', s);
                if (e == std::string::npos) e = t.size();
                double v;
                if (!expr(std::string_view(t).substr(s, e - s), vars).eval(v) || !std::isfinite(v)) {
                    bad = true;
                    break;
                }
                a.push_back(v);
                s = e + 1;
            }
            if (bad || a.empty()) {
                warn("unreadable macro primitive, ignored", here);
                continue;
            }
            int codev = static_cast<int>(a[0]);
            auto arg = [&](size_t i) { return i < a.size() ? a[i] : 0.0; };
            auto exposure = [&](double v) { return v == 0 ? expose::off : v == 2 ? expose::toggle : expose::on; };
            switch (codev) {
            case 1: {  // circle: exposure, diameter, centre x, y[, rotation]
                if (a.size() < 5) break;
                pt c = rot(arg(3), arg(4), arg(5));
                parts.push_back({make_disc(c.x, c.y, std::fabs(arg(2)) * k / 2), exposure(arg(1))});
                continue;
            }
            case 2:
            case 20: {  // vector line: exposure, width, start x, y, end x, y, rotation
                if (a.size() < 8) break;
                double w = arg(2), x1 = arg(3), y1 = arg(4), x2 = arg(5), y2 = arg(6);
                double len = std::hypot(x2 - x1, y2 - y1);
                if (len > 0) {
                    double nx = -(y2 - y1) / len * w / 2, ny = (x2 - x1) / len * w / 2;
                    parts.push_back({make_convex({rot(x1 + nx, y1 + ny, arg(7)), rot(x2 + nx, y2 + ny, arg(7)),
                                                  rot(x2 - nx, y2 - ny, arg(7)), rot(x1 - nx, y1 - ny, arg(7))}),
                                     exposure(arg(1))});
                }
                continue;
            }
            case 21:    // centre line: exposure, width, height, centre x, y, rotation
            case 22: {  // lower-left line: exposure, width, height, corner x, y, rotation
                if (a.size() < 7) break;
                double w = std::fabs(arg(2)), h = std::fabs(arg(3));
                double x0 = codev == 21 ? arg(4) - w / 2 : arg(4), y0 = codev == 21 ? arg(5) - h / 2 : arg(5);
                double r = arg(6);
                parts.push_back({make_convex({rot(x0, y0, r), rot(x0 + w, y0, r), rot(x0 + w, y0 + h, r),
                                              rot(x0, y0 + h, r)}),
                                 exposure(arg(1))});
                continue;
            }
            case 4: {  // outline: exposure, n, n + 1 points, rotation
                if (a.size() < 3) break;
                double n = std::floor(arg(2));
                if (!(n >= 1 && n <= 1000000) || a.size() < static_cast<size_t>(2 * n + 6)) break;
                size_t cnt = static_cast<size_t>(n) + 1;
                expanded(cnt, b);
                double r = arg(3 + 2 * cnt);
                std::vector<pt> v;
                for (size_t q = 0; q < cnt; ++q) v.push_back(rot(arg(3 + 2 * q), arg(4 + 2 * q), r));
                parts.push_back({make_polygon(std::move(v)), exposure(arg(1))});
                continue;
            }
            case 5: {  // polygon: exposure, vertices, centre x, y, diameter, rotation
                if (a.size() < 6) break;
                double n = std::floor(arg(2));
                if (!(n >= 3 && n <= 12)) break;
                double cx = arg(3), cy = arg(4), rr = std::fabs(arg(5)) / 2, r = arg(6);
                std::vector<pt> v;
                for (int q = 0; q < static_cast<int>(n); ++q) {
                    double an = 2 * pi * q / n;
                    v.push_back(rot(cx + rr * std::cos(an), cy + rr * std::sin(an), r));
                }
                parts.push_back({make_convex(std::move(v)), exposure(arg(1))});
                continue;
            }
            case 6: {  // moire: centre x, y, outer diameter, ring thickness, gap, rings, cross thickness, length, rotation
                if (a.size() < 9) break;
                double cx = arg(1), cy = arg(2), od = arg(3), th = arg(4), gap = arg(5);
                double rings = std::min(arg(6), 10000.0), ct = arg(7), cl = arg(8), r = arg(9);
                std::vector<part> m2;
                pt c = rot(cx, cy, r);
                double outer = od / 2;
                for (int q = 0; q < static_cast<int>(rings) && outer > 0; ++q) {
                    m2.push_back({make_disc(c.x, c.y, outer * k), expose::on});
                    double inner = outer - th;
                    if (inner > 0) m2.push_back({make_disc(c.x, c.y, inner * k), expose::off});
                    outer = inner - gap;
                }
                if (ct > 0 && cl > 0) {
                    m2.push_back({make_convex({rot(cx - cl / 2, cy - ct / 2, r), rot(cx + cl / 2, cy - ct / 2, r),
                                               rot(cx + cl / 2, cy + ct / 2, r), rot(cx - cl / 2, cy + ct / 2, r)}),
                                  expose::on});
                    m2.push_back({make_convex({rot(cx - ct / 2, cy - cl / 2, r), rot(cx + ct / 2, cy - cl / 2, r),
                                               rot(cx + ct / 2, cy + cl / 2, r), rot(cx - ct / 2, cy + cl / 2, r)}),
                                  expose::on});
                }
                parts.push_back({make_group(std::move(m2)), expose::on});
                continue;
            }
            case 7: {  // thermal: centre x, y, outer diameter, inner diameter, gap, rotation
                if (a.size() < 6) break;
                double cx = arg(1), cy = arg(2), od = arg(3), id = arg(4), gap = arg(5), r = arg(6);
                pt c = rot(cx, cy, r);
                std::vector<part> m2;
                m2.push_back({make_disc(c.x, c.y, od / 2 * k), expose::on});
                if (id > 0) m2.push_back({make_disc(c.x, c.y, id / 2 * k), expose::off});
                if (gap > 0) {
                    double l = od / 2 + 1;
                    m2.push_back({make_convex({rot(cx - l, cy - gap / 2, r), rot(cx + l, cy - gap / 2, r),
                                               rot(cx + l, cy + gap / 2, r), rot(cx - l, cy + gap / 2, r)}),
                                  expose::off});
                    m2.push_back({make_convex({rot(cx - gap / 2, cy - l, r), rot(cx + gap / 2, cy - l, r),
                                               rot(cx + gap / 2, cy + l, r), rot(cx - gap / 2, cy + l, r)}),
                                  expose::off});
                }
                parts.push_back({make_group(std::move(m2)), expose::on});
                continue;
            }
            default:
                warn("unknown macro primitive ignored", here);
                continue;
            }
            warn("macro primitive with too few parameters ignored", here);
        }
        if (parts.empty()) warn("aperture macro without primitives", b);
        return make_group(std::move(parts));
    }

    // --- step and repeat ---
    void step_repeat(const std::string& s, const block& b) {
        long nx = 1, ny = 1;
        double i = 0, j = 0;
        size_t p = 0;
        while (p < s.size()) {
            char c = s[p++];
            size_t e = p;
            while (e < s.size() && ((s[e] >= '0' && s[e] <= '9') || s[e] == '.' || s[e] == '-' || s[e] == '+')) ++e;
            nano v;
            if (!parse_decimal(s.substr(p, e - p), v)) return warn("unreadable SR, ignored", b);
            p = e;
            if (c == 'X') nx = static_cast<long>(real(v));
            else if (c == 'Y') ny = static_cast<long>(real(v));
            else if (c == 'I') i = real(v);
            else if (c == 'J') j = real(v);
            else return warn("unreadable SR, ignored", b);
        }
        if (nx < 1 || ny < 1) return warn("SR with fewer than one copy, ignored", b);
        if (static_cast<uint64_t>(nx) * static_cast<uint64_t>(ny) > copy_limit)
            throw failure("SR with more than 1000000 copies", b.line);
        if (nx * ny == 1) return;
        sr_ = {true, nx, ny, i, j, 0, blk_.here(), st_, d_.muted, b.line, meter_.total()};
    }

    // At the end of a repeated block: read it again for the next copy, or,
    // after the last, go on after it.
    bool next_copy() {
        if (!sr_.active) return false;
        ++sr_.copy;
        if (sr_.copy >= sr_.nx * sr_.ny) {
            prepaid_ = false;
            d_.muted = sr_.was_muted;
            sr_x_ = sr_y_ = 0;
            sr_.active = false;
            return false;
        }
        uint64_t end = blk_.here().at.off;
        uint64_t again = end > sr_.start.at.off ? end - sr_.start.at.off : 0;
        replayed_ += again;
        if (replayed_ > replay_limit) throw failure("step and repeat reading more than 4 GiB again");
        if (sr_.copy == 1) {
            // Every copy does the work of the first, read again.
            double each = meter_.total() - sr_.work_before + 2 * (copy_work + byte_work * static_cast<double>(again));
            charge(work::copies, each * static_cast<double>(sr_.nx * sr_.ny - 1), sr_.line);
            prepaid_ = true;
        }
        d_.muted = true;
        double k = mil_per_unit();
        sr_x_ = static_cast<double>(sr_.copy % sr_.nx) * sr_.i * k;
        sr_y_ = static_cast<double>(sr_.copy / sr_.nx) * sr_.j * k;
        st_ = sr_.state;
        blk_.go(sr_.start);
        ended_ = false;
        return true;
    }
    // --- data blocks ---
    void data(const block& b) {
        line_ = b.line;
        std::string t = strip(b.text);
        if (t.rfind("G04", 0) == 0 || (t.rfind("G4", 0) == 0 && (t.size() == 2 || t[2] < '0' || t[2] > '9')))
            return;  // comment
        struct word {
            char letter;
            std::string num;
        };
        std::vector<word> words;
        size_t i = 0;
        while (i < t.size()) {
            char c = t[i++];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            size_t e = i;
            while (e < t.size() && ((t[e] >= '0' && t[e] <= '9') || t[e] == '.' || t[e] == '-' || t[e] == '+')) ++e;
            words.push_back({c, t.substr(i, e - i)});
            i = e;
        }
        bool hx = false, hy = false, hi = false, hj = false;
        nano x = 0, y = 0, ii = 0, jj = 0;
        int op = 0;
        bool start_region = false, end_region = false, end_file = false;
        for (const word& w : words) {
            switch (w.letter) {
            case 'G': {
                long g = integer(w.num);
                if (g == 1 || g == 2 || g == 3) st_.interp = static_cast<int>(g);
                else if (g == 74) st_.multi = false;
                else if (g == 75) st_.multi = true;
                else if (g == 36) start_region = true;
                else if (g == 37) end_region = true;
                else if (g == 70) u = unit::inch, saw_unit = true;
                else if (g == 71) u = unit::mm, saw_unit = true;
                else if (g == 90) st_.incremental = false;
                else if (g == 91) st_.incremental = true;
                else if (g == 54) {
                } else warn("unknown G code ignored", b);
                break;
            }
            case 'D': {
                long dv = integer(w.num);
                if (dv >= 1 && dv <= 3) op = static_cast<int>(dv);
                else if (dv >= 10) st_.ap = dv;
                else warn("unknown D code ignored", b);
                break;
            }
            case 'M': {
                long m = integer(w.num);
                if (m == 2 || m == 0) end_file = true;
                else warn("unknown M code ignored", b);
                break;
            }
            case 'X': hx = coordinate(w.num, fs.xi, fs.xd, x, b); break;
            case 'Y': hy = coordinate(w.num, fs.yi, fs.yd, y, b); break;
            case 'I': hi = coordinate(w.num, fs.xi, fs.xd, ii, b); break;
            case 'J': hj = coordinate(w.num, fs.yi, fs.yd, jj, b); break;
            case 'N': break;  // sequence number
            default: warn("unknown word ignored", b); break;
            }
        }
        if (start_region) begin_region();
        bool has_xy = hx || hy || hi || hj;
        if (has_xy || op) {
            if (!op) op = st_.op;
            if (!op) {
                warn("coordinates without D01, D02 or D03 taken as a move", b);
                op = 2;
            }
            st_.op = op;
            nano nx = st_.x, ny = st_.y;
            if (hx) nx = st_.incremental ? st_.x + x : x;
            if (hy) ny = st_.incremental ? st_.y + y : y;
            if (std::llabs(nx) > number_limit || std::llabs(ny) > number_limit)
                throw failure("coordinate out of range", b.line);
            operate(op, nx, ny, ii, jj, b);
            st_.x = nx;
            st_.y = ny;
        }
        if (end_region) finish_region(b);
        if (end_file) {
            if (st_.region) finish_region(b);
            saw_end = true;
            ended_ = true;  // in a repeated block, the end of this copy
        }
    }

    static long integer(const std::string& s) {
        long v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return -1;
            if (v > 100000000) return -1;
            v = v * 10 + (c - '0');
        }
        return s.empty() ? -1 : v;
    }

    bool coordinate(const std::string& s, int ip, int dp, nano& out, const block& b) {
        std::string_view v(s);
        bool neg = false;
        if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
            neg = v[0] == '-';
            v.remove_prefix(1);
        }
        if (v.empty()) {
            warn("coordinate without digits ignored", b);
            return false;
        }
        bool ok;
        if (v.find('.') != std::string_view::npos) {
            ok = parse_decimal(s, out);
        } else if (fs.trailing) {
            ok = scaled_digits(v, ip - static_cast<int>(v.size()), neg, out);
        } else {
            ok = scaled_digits(v, -dp, neg, out);
        }
        if (!ok) throw failure("number out of range: " + printable(s), b.line);
        return true;
    }


    // Final image point (mil) of a file position.
    pt image(double rx, double ry) const {
        double x = rx + sr_x_, y = ry + sr_y_;
        return {(mi_a_ ? -1 : 1) * sf_a_ * x + of_a_, (mi_b_ ? -1 : 1) * sf_b_ * y + of_b_};
    }
    double raw(nano v) const { return to_mil_real(v, u); }

    void count_object(const block& b) {
        if (++objects_ > object_limit) throw failure("more than 50 million objects", b.line);
    }

    const aperture* current(const block& b) {
        if (st_.ap < 0) {
            warn("object without a selected aperture skipped", b);
            return nullptr;
        }
        auto it = apertures_.find(st_.ap);
        if (it == apertures_.end()) {
            warn("object with an undefined aperture skipped", b);
            return nullptr;
        }
        return &it->second;
    }

    void operate(int op, nano nx, nano ny, nano i, nano j, const block& b) {
        if (st_.region) {
            if (op == 2) {
                close_contour(b);
                contour_.clear();
                contour_.push_back(image(raw(nx), raw(ny)));
                contour_line_ = b.line;
                contour_text_ = shown(b);
            } else if (op == 1) {
                if (contour_.empty()) {
                    contour_.push_back(image(raw(st_.x), raw(st_.y)));
                    contour_line_ = b.line;
                    contour_text_ = shown(b);
                }
                if (st_.interp == 1) {
                    add_vertex(image(raw(nx), raw(ny)), b);
                } else {
                    arc(nx, ny, i, j, b, [&](pt p) { add_vertex(p, b); });
                }
            } else {
                warn("flash inside a region ignored", b);
            }
            return;
        }
        if (op == 2) return;
        if (op == 3) {
            const aperture* ap = current(b);
            count_object(b);
            if (measuring_) ++sum_.flashes;
            if (!ap) return;
            pt p = image(raw(nx), raw(ny));
            shape(ap->shape, p);
            return;
        }
        // D01: a stroke.
        const aperture* ap = current(b);
        count_object(b);
        if (measuring_) ++sum_.strokes;
        if (!ap) return;
        if (ap->kind != 'C' && ap->kind != 'R') {
            warn("stroke with an aperture other than C or R skipped", b);
            return;
        }
        pt a = image(raw(st_.x), raw(st_.y));
        if (st_.interp == 1) {
            sweep(*ap, a, image(raw(nx), raw(ny)));
        } else {
            pt prev = a;
            arc(nx, ny, i, j, b, [&](pt p) {
                sweep(*ap, prev, p);
                prev = p;
            });
        }
    }

    void shape(const prim_ptr& p, pt at) {
        if (paint) {
            paint->paint(p, at.x, at.y, st_.dark);
            return;
        }
        box b = p->bounds().moved(at.x, at.y);
        charge_paint(*p, b);
        bounds.add(b);
    }

    // Work to come, charged while measuring; the copies of a repeated block
    // after the first are paid for when the first ends.
    void charge(work kind, double units, long line) {
        if (measuring_ && !prepaid_) meter_.charge(kind, units, line);
    }

    void charge_paint(const prim& p, const box& b) {
        if (sr_.active) charge(work::copies, paint_work(p, b), sr_.line);
        else charge(work::painting, paint_work(p, b), line_);
    }

    void sweep(const aperture& ap, pt a, pt b) {
        if (ap.kind == 'C') {
            double r = ap.w / 2;
            if (!(r > 0)) return;
            prim_ptr c = make_capsule(a, b, r);
            if (paint) {
                paint->paint(c, 0, 0, st_.dark);
            } else {
                charge_paint(*c, c->bounds());
                bounds.add(c->bounds());
            }
            return;
        }
        double w = ap.w / 2, h = ap.h / 2;
        if (!(w > 0 && h > 0)) return;
        prim_ptr q = make_convex({{a.x - w, a.y - h}, {a.x + w, a.y - h}, {a.x + w, a.y + h}, {a.x - w, a.y + h},
                                  {b.x - w, b.y - h}, {b.x + w, b.y - h}, {b.x + w, b.y + h}, {b.x - w, b.y + h}});
        if (paint) {
            paint->paint(q, 0, 0, st_.dark);
        } else {
            charge_paint(*q, q->bounds());
            bounds.add(q->bounds());
        }
    }

    // The arc from the current point to (ex, ey) as chord end points in the
    // image, the last one the end point itself.
    template <class F>
    void arc(nano ex, nano ey, nano i, nano j, const block& b, F&& chord) {
        double sx = raw(st_.x), sy = raw(st_.y), tx = raw(ex), ty = raw(ey);
        double ci = raw(i), cj = raw(j);
        bool ccw = st_.interp == 3;
        double cx, cy, sweep_angle;
        auto angles = [&](double x0, double y0, double& a0, double& sw) {
            a0 = std::atan2(sy - y0, sx - x0);
            double a1 = std::atan2(ty - y0, tx - x0);
            double d = ccw ? a1 - a0 : a0 - a1;
            while (d < 0) d += 2 * pi;
            while (d >= 2 * pi) d -= 2 * pi;
            sw = d;
        };
        double a0 = 0;
        bool same = st_.x == ex && st_.y == ey;
        if (st_.multi) {
            cx = sx + ci;
            cy = sy + cj;
            angles(cx, cy, a0, sweep_angle);
            if (same) sweep_angle = 2 * pi;
        } else {
            if (same) return;  // a single-quadrant arc back to its start is empty
            // The centre is one of four, the one giving an arc of at most 90
            // degrees whose ends lie at the same distance.
            double best = 1e300;
            cx = sx + ci;
            cy = sy + cj;
            sweep_angle = 0;
            for (int q = 0; q < 4; ++q) {
                double x0 = sx + ((q & 1) ? -std::fabs(ci) : std::fabs(ci));
                double y0 = sy + ((q & 2) ? -std::fabs(cj) : std::fabs(cj));
                double aa, sw;
                angles(x0, y0, aa, sw);
                double err = std::fabs(std::hypot(sx - x0, sy - y0) - std::hypot(tx - x0, ty - y0));
                if (sw > pi / 2 + 1e-6) err += 1e6;
                if (err < best) {
                    best = err;
                    cx = x0;
                    cy = y0;
                    a0 = aa;
                    sweep_angle = sw;
                }
            }
        }
        warn("arc drawn as chords within 0.5 mil", b);
        double rs = std::hypot(sx - cx, sy - cy), re = std::hypot(tx - cx, ty - cy);
        if (!(rs > 0) || !(re > 0) || !std::isfinite(rs + re)) {
            warn("arc without radius drawn as a line", b);
            chord(image(tx, ty));
            return;
        }
        double scale = std::max(std::fabs(sf_a_), std::fabs(sf_b_));
        double r = std::max(rs, re) * scale;
        double step = r > chord_tolerance ? 2 * std::acos(1 - chord_tolerance / r) : pi / 2;
        long n = static_cast<long>(std::ceil(sweep_angle / step));
        n = std::max(n, static_cast<long>(std::ceil(sweep_angle / (pi / 2))));
        if (n < 1) n = 1;
        if (n > chord_limit) n = chord_limit;
        // Both readings work out the chords.
        if (!paint) charge(work::chords, 2 * chord_work * static_cast<double>(n), b.line);
        double dir = ccw ? 1 : -1;
        for (long k = 1; k < n; ++k) {
            double f = static_cast<double>(k) / static_cast<double>(n);
            double a = a0 + dir * sweep_angle * f;
            double rr = rs + (re - rs) * f;
            chord(image(cx + rr * std::cos(a), cy + rr * std::sin(a)));
        }
        chord(image(tx, ty));
    }

    // --- regions ---
    void begin_region() {
        st_.region = true;
        contour_.clear();
        if (measuring_) ++sum_.regions;
    }
    void add_vertex(pt p, const block& b) {
        if (contour_.size() >= contour_limit) throw failure("region contour with more than 8 million vertices", b.line);
        contour_.push_back(p);
    }
    void close_contour(const block& b) {
        if (contour_.size() >= 2) {
            const pt& f = contour_.front();
            const pt& l = contour_.back();
            if (std::fabs(f.x - l.x) > 1e-6 || std::fabs(f.y - l.y) > 1e-6) {
                d_.warn("unclosed region contour closed to its start", contour_line_, contour_text_);
            }
        }
        if (contour_.size() >= 3) {
            count_object(b);
            starts_[0] = 0;
            starts_[1] = contour_.size();
            if (paint) {
                paint->fill(contour_, starts_, fill_rule::nonzero, st_.dark);
            } else {
                charge(work::regions, fill_work(contour_, starts_), contour_line_);
                for (const pt& p : contour_) bounds.add(p.x, p.y);
            }
        }
        contour_.clear();
    }
    void finish_region(const block& b) {
        if (!st_.region) return;
        close_contour(b);
        st_.region = false;
    }

    source src_;
    blocks blk_;
    diag& d_;
    summary& sum_;
    work_meter& meter_;
    bool measuring_;
    long line_ = 0;  // of the data block being read
    bool ended_ = false;
    modal st_;
    std::unordered_map<long, aperture> apertures_;
    std::map<std::string, macro> macros_;
    macro* cur_macro_ = nullptr;
    size_t macro_text_ = 0;
    uint64_t expansion_ = 0;
    uint64_t replayed_ = 0;
    double of_a_ = 0, of_b_ = 0, sf_a_ = 1, sf_b_ = 1;
    bool mi_a_ = false, mi_b_ = false;
    double sr_x_ = 0, sr_y_ = 0;
    struct repeat {
        bool active = false;
        long nx = 1, ny = 1;
        double i = 0, j = 0;
        long copy = 0;
        blocks::mark start{};
        modal state{};
        bool was_muted = false;
        long line = 0;            // of the SR
        double work_before = 0;   // the meter's total at the start
    } sr_;
    bool prepaid_ = false;
    uint64_t objects_ = 0;
    std::vector<pt> contour_;
    long contour_line_ = 0;
    std::string contour_text_;
    std::vector<size_t> starts_ = {0, 0};
};

}  // namespace

void convert_gerber(const settings& s, diag& d, summary& sum, plot_writer& w) {
    box bounds;
    work_meter meter(source(s.input).size());
    {
        reader r(s, d, sum, meter, true);
        r.read();
        // Regions need no aperture; anything else drawn without a single
        // aperture definition is an RS-274-D file whose list is missing.
        if (r.apertures_defined == 0 && (sum.flashes + sum.strokes > 0 || sum.regions == 0))
            throw failure("no aperture definitions (%AD): old RS-274-D files without their aperture list are not supported");
        if (!r.saw_unit) d.warn("no unit given (MO, G70/G71): inch assumed", 1, "");
        if (!r.saw_fs) d.warn("no coordinate format given (FS): 2.4, leading zeros omitted, assumed", 1, "");
        if (!r.saw_end) d.warn("file ends without M02", 0, "");
        sum.apertures = r.apertures_defined;
        bounds = r.bounds;
        char buf[160];
        std::snprintf(buf, sizeof buf, "Gerber RS-274X, %s, format X%d.%d Y%d.%d, %s zeros omitted, %s",
                      unit_name(r.u), r.fs.xi, r.fs.xd, r.fs.yi, r.fs.yd, r.fs.trailing ? "trailing" : "leading",
                      r.fs.incremental ? "incremental" : "absolute");
        sum.format = buf;
    }
    sum.extent = bounds;
    layer area(bounds);
    {
        bool was = d.muted;
        d.muted = true;
        reader r(s, d, sum, meter, false);
        r.paint = &area;
        r.read();
        d.muted = was;
    }
    if (!area.any()) throw failure("nothing to draw: the file leaves no copper");
    area.write(w, s.pen, meter);
}

}  // namespace plotprep
