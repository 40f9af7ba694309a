#include "cncjob/outline.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <polyclipping/clipper.hpp>

#include "cncjob/error.h"
#include "cncjob/layers.h"

namespace cncjob {

namespace {

constexpr double chord_mm = 0.0025;      // largest distance of a chord from its arc
constexpr double join_mm = 0.01;         // ends closer than this meet
constexpr double same_mm = 0.0005;       // ends that are the same point, tried first
constexpr double clip_units = 1000;      // libpolyclipping works on whole micrometres
constexpr double coord_limit_mm = 1e6;   // no board is a kilometre wide
constexpr size_t point_limit = 2000000;  // points of an outline layer, arcs drawn out

// Throws for a point no outline can hold (beyond the limit, or not a number).
void check_point(pt p) {
    if (!(std::fabs(p.x) <= coord_limit_mm && std::fabs(p.y) <= coord_limit_mm))
        throw job_error(1, "a coordinate beyond 1 km (or not a number)");
}

void check_count(size_t n) {
    if (n > point_limit) throw job_error(1, "more than 2 million points in the outline layer");
}

using piece = std::vector<pt>;

double dist(pt a, pt b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Points of an arc from a to b around c, a excluded, b included.
void arc_points(pt a, pt b, pt c, bool cw, piece& out) {
    double r = dist(a, c);
    double a0 = std::atan2(a.y - c.y, a.x - c.x), a1 = std::atan2(b.y - c.y, b.x - c.x);
    double sweep = a1 - a0;
    if (cw) {
        while (sweep >= 0) sweep -= 2 * M_PI;
    } else {
        while (sweep <= 0) sweep += 2 * M_PI;
    }
    // A full circle when both ends meet.
    if (dist(a, b) < 1e-9)
        sweep = cw ? -2 * M_PI : 2 * M_PI;
    else if (std::fabs(std::fabs(sweep) - 2 * M_PI) < 1e-12)
        sweep = 0;
    double step = r > chord_mm ? 2 * std::acos(1 - chord_mm / r) : M_PI / 2;
    int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / step)));
    n = std::min(n, 100000);
    for (int i = 1; i < n; ++i) {
        double t = a0 + sweep * i / n;
        out.push_back({c.x + r * std::cos(t), c.y + r * std::sin(t)});
    }
    out.push_back(b);
}

class gerber_reader {
public:
    explicit gerber_reader(const std::string& text) : s_(text) {}

    std::vector<piece> read() {
        size_t i = 0;
        while (i < s_.size()) {
            if (s_[i] == '%') {
                size_t e = s_.find('%', i + 1);
                if (e == std::string::npos) break;
                extended(s_.substr(i + 1, e - i - 1));
                i = e + 1;
                continue;
            }
            size_t e = s_.find_first_of("*%", i);
            if (e == std::string::npos) e = s_.size();
            std::string w;
            for (size_t k = i; k < e; ++k)
                if (s_[k] > ' ') w += s_[k];
            if (!w.empty()) word(w);
            i = e < s_.size() && s_[e] == '*' ? e + 1 : e;
        }
        end_piece();
        return pieces_;
    }

private:
    void extended(const std::string& block) {
        std::string b;
        for (char c : block)
            if (c > ' ') b += c;
        if (b.rfind("FS", 0) == 0) {
            lz_omitted_ = b.find('T', 2) == std::string::npos || b.find('L', 2) < b.find('T', 2);
            incremental_ = b.find('I', 2) != std::string::npos && b.find('I', 2) < b.find('X');
            size_t x = b.find('X');
            if (x != std::string::npos && x + 2 < b.size()) {
                int_digits_ = b[x + 1] - '0';
                dec_digits_ = b[x + 2] - '0';
            }
        } else if (b.rfind("MOIN", 0) == 0) {
            mm_per_unit_ = 25.4;
        } else if (b.rfind("MOMM", 0) == 0) {
            mm_per_unit_ = 1;
        }
    }

    double coord(const std::string& n) const {
        if (n.find('.') != std::string::npos) return std::strtod(n.c_str(), nullptr) * mm_per_unit_;
        std::string d = n;
        bool neg = !d.empty() && d[0] == '-';
        if (!d.empty() && (d[0] == '-' || d[0] == '+')) d.erase(0, 1);
        if (!lz_omitted_) {
            while (static_cast<int>(d.size()) < int_digits_ + dec_digits_) d += '0';
        }
        double v = std::strtod(d.c_str(), nullptr) / std::pow(10.0, dec_digits_);
        return (neg ? -v : v) * mm_per_unit_;
    }

    void end_piece() {
        if (cur_.size() > 1) total_ += cur_.size(), pieces_.push_back(cur_);
        cur_.clear();
    }

    void word(const std::string& w) {
        // Codes and coordinates of one block.
        bool hx = false, hy = false, hi = false, hj = false;
        double x = at_.x, y = at_.y, i = 0, j = 0;
        int d = -1;
        size_t k = 0;
        while (k < w.size()) {
            char c = w[k++];
            size_t e = k;
            while (e < w.size() &&
                   (std::isdigit(static_cast<unsigned char>(w[e])) || w[e] == '.' || w[e] == '-' || w[e] == '+'))
                ++e;
            std::string n = w.substr(k, e - k);
            k = e;
            if (c == 'G') {
                int g = std::atoi(n.c_str());
                if (g == 1 || g == 2 || g == 3)
                    mode_ = g;
                else if (g == 74)
                    single_ = true;
                else if (g == 75)
                    single_ = false;
                else if (g == 70)
                    mm_per_unit_ = 25.4;
                else if (g == 71)
                    mm_per_unit_ = 1;
                else if (g == 4)
                    return;  // a comment
                else if (g == 91)
                    incremental_ = true;
                else if (g == 90)
                    incremental_ = false;
            } else if (c == 'X') {
                x = coord(n) + (incremental_ ? at_.x : 0), hx = true;
            } else if (c == 'Y') {
                y = coord(n) + (incremental_ ? at_.y : 0), hy = true;
            } else if (c == 'I') {
                i = coord(n), hi = true;
            } else if (c == 'J') {
                j = coord(n), hj = true;
            } else if (c == 'D') {
                d = std::atoi(n.c_str());
                if (d >= 10)
                    d = -1;  // an aperture selection
                else
                    last_d_ = d;
            } else if (c == 'M') {
                return;
            }
        }
        bool moves = hx || hy;
        if (d < 0 && moves) d = last_d_;  // a coordinate block repeats the last operation
        if (!moves && d < 0) return;
        pt to{x, y};
        check_point(to);
        if (d == 2 || d == 3) {
            end_piece();
            at_ = to;
            return;
        }
        if (d != 1) return;
        if (cur_.empty()) cur_.push_back(at_);
        if (mode_ == 1) {
            cur_.push_back(to);
        } else {
            bool cw = mode_ == 2;
            pt c{at_.x + i, at_.y + j};
            if (single_) {
                // The offsets' signs are not given: take the centre that is
                // equally far from both ends.
                double best = 1e300;
                for (int sx : {1, -1})
                    for (int sy : {1, -1}) {
                        pt cand{at_.x + sx * std::fabs(i), at_.y + sy * std::fabs(j)};
                        double err = std::fabs(dist(cand, at_) - dist(cand, to));
                        if (err < best) best = err, c = cand;
                    }
            }
            (void)hi, (void)hj;
            check_point(c);
            arc_points(at_, to, c, cw, cur_);
        }
        check_count(total_ + cur_.size());
        at_ = to;
    }

    const std::string& s_;
    std::vector<piece> pieces_;
    piece cur_;
    pt at_;
    size_t total_ = 0;  // points in pieces_
    int mode_ = 1, last_d_ = 2;
    bool single_ = true;  // single-quadrant until G75
    bool lz_omitted_ = true, incremental_ = false;
    int int_digits_ = 2, dec_digits_ = 4;
    double mm_per_unit_ = 25.4;
};

// HP-GL: pen moves in plotter units (1/1016 inch, 0.025 mm).
std::vector<piece> read_hpgl(const std::string& s) {
    std::vector<piece> out;
    piece cur;
    pt at;
    bool down = false, relative = false;
    size_t i = 0, total = 0;
    auto flush = [&] {
        if (cur.size() > 1) total += cur.size(), out.push_back(cur);
        cur.clear();
    };
    while (i < s.size()) {
        while (i < s.size() && !std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
        if (i + 1 >= s.size()) break;
        std::string cmd{static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))),
                        static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 1])))};
        i += 2;
        if (cmd == "LB") {  // label text up to its terminator
            size_t e = s.find_first_of("\x03\n", i);
            i = e == std::string::npos ? s.size() : e + 1;
            continue;
        }
        std::vector<double> nums;
        while (i < s.size() && s[i] != ';' && !std::isalpha(static_cast<unsigned char>(s[i]))) {
            if (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '+' || s[i] == '.') {
                char* end = nullptr;
                double v = std::strtod(s.c_str() + i, &end);
                if (end == s.c_str() + i) {  // a sign or point without a number
                    ++i;
                    continue;
                }
                nums.push_back(v);
                i = static_cast<size_t>(end - s.c_str());
            } else {
                ++i;
            }
        }
        if (cmd == "PU")
            down = false, flush();
        else if (cmd == "PD")
            down = true;
        else if (cmd == "PA")
            relative = false;
        else if (cmd == "PR")
            relative = true;
        else if (cmd == "IN")
            down = false, relative = false, flush();
        else
            continue;
        for (size_t k = 0; k + 1 < nums.size(); k += 2) {
            pt to{nums[k] * 0.025, nums[k + 1] * 0.025};
            if (relative) to = {at.x + to.x, at.y + to.y};
            check_point(to);
            check_count(total + cur.size());
            if (down) {
                if (cur.empty()) cur.push_back(at);
                cur.push_back(to);
            } else {
                flush();
            }
            at = to;
        }
    }
    flush();
    return out;
}

// The ends of the pieces on a grid of join_mm cells, so that the piece that
// goes on from a point is found without looking at every other piece.
class end_index {
public:
    explicit end_index(const std::vector<piece>& pieces) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            cells_[cell(pieces[i].front())].push_back({i, false});
            cells_[cell(pieces[i].back())].push_back({i, true});
        }
    }
    // An unused piece with an end within join_mm of p: its index and whether
    // that end is its last point; false when there is none.
    bool find(const std::vector<piece>& pieces, const std::vector<bool>& used, pt p, size_t& k, bool& back) const {
        // The same point first: where pieces are short, several ends lie
        // within join_mm of one another and only the exact one goes on.
        return find(pieces, used, p, same_mm, k, back) || find(pieces, used, p, join_mm, k, back);
    }

private:
    bool find(const std::vector<piece>& pieces, const std::vector<bool>& used, pt p, double within, size_t& k,
              bool& back) const {
        auto [cx, cy] = cell(p);
        for (long dx = -1; dx <= 1; ++dx)
            for (long dy = -1; dy <= 1; ++dy) {
                auto it = cells_.find({cx + dx, cy + dy});
                if (it == cells_.end()) continue;
                for (auto [i, last] : it->second) {
                    if (used[i] || dist(p, last ? pieces[i].back() : pieces[i].front()) >= within) continue;
                    k = i, back = last;
                    return true;
                }
            }
        return false;
    }

    static std::pair<long, long> cell(pt p) {
        return {static_cast<long>(std::floor(p.x / join_mm)), static_cast<long>(std::floor(p.y / join_mm))};
    }
    std::map<std::pair<long, long>, std::vector<std::pair<size_t, bool>>> cells_;
};

// Joins pieces end to end into loops; pieces that never close are counted.
std::vector<loop> close_loops(const std::vector<piece>& pieces, int& open) {
    std::vector<loop> loops;
    std::vector<bool> used(pieces.size(), false);
    end_index ends(pieces);
    open = 0;
    for (size_t s = 0; s < pieces.size(); ++s) {
        if (used[s]) continue;
        used[s] = true;
        piece chain = pieces[s];
        double length = 0;  // along the chain
        for (size_t i = 1; i < chain.size(); ++i) length += dist(chain[i - 1], chain[i]);
        size_t k;
        bool back;
        // A chain goes on until it is back at its very start, or nothing
        // goes on from its end; then it is closed when it ends near its start
        // after going round (so that pieces shorter than join_mm do not make
        // loops of their own).
        auto at_start = [&] { return chain.size() > 2 && dist(chain.front(), chain.back()) < same_mm; };
        auto closed = [&] {
            double gap = dist(chain.front(), chain.back());
            return chain.size() > 2 && (gap < same_mm || (gap < join_mm && length > 20 * join_mm));
        };
        while (!at_start() && ends.find(pieces, used, chain.back(), k, back)) {
            const piece& p = pieces[k];
            size_t from = chain.size() - 1;
            if (back)
                chain.insert(chain.end(), p.rbegin() + 1, p.rend());
            else
                chain.insert(chain.end(), p.begin() + 1, p.end());
            for (size_t i = from + 1; i < chain.size(); ++i) length += dist(chain[i - 1], chain[i]);
            used[k] = true;
        }
        if (closed()) {
            chain.pop_back();
            loops.push_back(chain);
        } else {
            ++open;
        }
    }
    return loops;
}

ClipperLib::Path to_clip(const loop& l) {
    ClipperLib::Path p;
    for (const pt& q : l)
        p.push_back({static_cast<ClipperLib::cInt>(std::llround(q.x * clip_units)),
                     static_cast<ClipperLib::cInt>(std::llround(q.y * clip_units))});
    return p;
}

loop from_clip(const ClipperLib::Path& p) {
    loop l;
    for (const auto& q : p) l.push_back({q.X / clip_units, q.Y / clip_units});
    return l;
}

bool inside(const loop& l, pt p) {
    bool in = false;
    for (size_t i = 0, j = l.size() - 1; i < l.size(); j = i++) {
        if ((l[i].y > p.y) != (l[j].y > p.y) && p.x < (l[j].x - l[i].x) * (p.y - l[i].y) / (l[j].y - l[i].y) + l[i].x)
            in = !in;
    }
    return in;
}

std::vector<loop> offset(const loop& l, double delta) {
    ClipperLib::ClipperOffset co(2.0, chord_mm * clip_units);
    co.AddPath(to_clip(l), ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths out;
    co.Execute(out, delta * clip_units);
    std::vector<loop> r;
    for (const auto& p : out)
        if (p.size() > 2) r.push_back(from_clip(p));
    return r;
}

}  // namespace

double loop_area(const loop& l) {
    double a = 0;
    for (size_t i = 0, j = l.size() - 1; i < l.size(); j = i++) a += (l[j].x * l[i].y - l[i].x * l[j].y);
    return a / 2;
}

double loop_length(const loop& l) {
    double s = 0;
    for (size_t i = 0; i < l.size(); ++i) s += dist(l[i], l[(i + 1) % l.size()]);
    return s;
}

std::vector<loop> read_outline(const std::string& path, const std::string& text, int& open_pieces) {
    content c = sniff_content(text.substr(0, 65536));
    std::vector<piece> pieces;
    if (c == content::gerber)
        pieces = gerber_reader(text).read();
    else if (c == content::hpgl)
        pieces = read_hpgl(text);
    else
        throw job_error(1, "cut-out: " + path + ": the outline is neither Gerber nor HP-GL");
    std::vector<loop> loops = close_loops(pieces, open_pieces);
    if (loops.empty())
        throw job_error(1, "cut-out: " + path + ": the outline layer holds no closed outline (" +
                               std::to_string(open_pieces) + " open pieces)");
    return loops;
}

std::vector<cut_path> cutout_paths(const std::vector<loop>& loops, const cutout_settings& s,
                                   std::vector<std::string>& notes) {
    size_t outer = 0;
    for (size_t i = 1; i < loops.size(); ++i)
        if (std::fabs(loop_area(loops[i])) > std::fabs(loop_area(loops[outer]))) outer = i;
    double r = s.tool_mm / 2;
    std::vector<cut_path> paths;
    for (size_t i = 0; i < loops.size(); ++i) {
        if (i == outer) continue;
        if (std::fabs(loop_area(loops[i])) > 0.98 * std::fabs(loop_area(loops[outer]))) {
            notes.push_back("the board outline is drawn twice: cut once");
            continue;
        }
        if (!inside(loops[outer], loops[i][0])) {
            notes.push_back("a closed outline outside the board outline is not cut");
            continue;
        }
        std::vector<loop> in = offset(loops[i], -r);
        if (in.empty()) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "an inner cut-out at %.2f, %.2f mm is narrower than the %.2f mm tool: not cut", loops[i][0].x,
                          loops[i][0].y, s.tool_mm);
            notes.push_back(buf);
        }
        for (loop& l : in) {
            // Inside a window the board lies to the right when going round
            // counter-clockwise: the same conventional cut as outside.
            if (loop_area(l) < 0) std::reverse(l.begin(), l.end());
            paths.push_back({l, false, {}});
        }
    }
    std::vector<loop> out = offset(loops[outer], r);
    size_t big = 0;
    for (size_t i = 1; i < out.size(); ++i)
        if (std::fabs(loop_area(out[i])) > std::fabs(loop_area(out[big]))) big = i;
    if (out.empty()) throw job_error(1, "cut-out: the outline offset by the tool radius is empty");
    cut_path o{out[big], true, {}};
    if (loop_area(o.points) > 0) std::reverse(o.points.begin(), o.points.end());  // clockwise outside
    double len = loop_length(o.points);
    int n = s.tabs;
    double span = s.tab_width_mm + s.tool_mm;  // the cutter's centre stays up over the bridge and its radius each side
    if (n > 0 && n * span > len / 2) {
        int fit = static_cast<int>(len / 2 / span);
        char buf[160];
        std::snprintf(buf, sizeof buf, "%d tabs do not fit on a %.1f mm outline: %d made", n, len, fit);
        notes.push_back(buf);
        n = fit;
    }
    for (int k = 0; k < n; ++k) {
        double c = (k + 0.5) * len / n;
        o.tabs.push_back({c - span / 2, c + span / 2});
    }
    paths.push_back(o);
    return paths;
}

namespace {

class program_text {
public:
    explicit program_text(const frame_map& m) : m_(m) {}
    void line(const char* code, pt p) {
        long x = std::lround((p.x - m_.ox_mm) * 100), y = std::lround((p.y - m_.oy_mm) * 100);
        if (m_.mirror) y = -y;
        if (x == lx_ && y == ly_) return;
        lx_ = x, ly_ = y;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s X%ld Y%ld\r\n", code, x, y);
        s += buf;
    }
    void z(const char* code, long v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s Z%ld\r\n", code, v);
        s += buf;
    }
    std::string s = "G29\r\n";

private:
    frame_map m_;
    long lx_ = 1L << 40, ly_ = 1L << 40;
};

pt along(pt a, pt b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

}  // namespace

std::string cutout_program(const std::vector<cut_path>& paths, const cutout_settings& s, const frame_map& m) {
    program_text p(m);
    long full = std::lround(s.depth_mm * 100), step = std::max(1L, std::lround(s.step_mm * 100));
    long tab_z = full - std::lround(s.tab_height_mm * 100);  // depth kept over a tab
    for (const cut_path& c : paths) {
        const loop& l = c.points;
        p.z("G00", 200);
        p.line("G00", l[0]);
        p.z("G00", 0);
        for (long d = std::min(step, full);; d = std::min(d + step, full)) {
            p.z("G01", -d);
            bool raised = !c.tabs.empty() && d > tab_z;
            double at = 0;
            size_t tab = 0;
            for (size_t i = 1; i <= l.size(); ++i) {
                pt a = l[i - 1], b = l[i % l.size()];
                double len = dist(a, b), end = at + len;
                // Tab edges that fall within this side.
                while (raised && tab < c.tabs.size() && c.tabs[tab].first < end) {
                    auto [t0, t1] = c.tabs[tab];
                    if (t0 >= at) {
                        p.line("G01", along(a, b, (t0 - at) / len));
                        p.z("G01", -std::max(tab_z, 0L));
                    }
                    if (t1 < end) {
                        p.line("G01", along(a, b, (t1 - at) / len));
                        p.z("G01", -d);
                        ++tab;
                    } else {
                        break;  // the tab goes on over the next side
                    }
                }
                p.line("G01", b);
                at = end;
            }
            if (d >= full) break;
        }
        p.z("G00", 200);
    }
    p.z("G00", 2000);
    p.s += "G00 X0 Y0\r\n";
    return p.s;
}

}  // namespace cncjob
