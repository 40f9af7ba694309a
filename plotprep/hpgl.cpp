// HP-GL: pen strokes written as they are, filled polygons as copper area,
// and files of pen-downs without movement as drill plots. The file is read
// twice: first to tell what it is and to measure its filled polygons, then
// to write it.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "plotprep/diag.h"
#include "plotprep/fixed.h"
#include "plotprep/layer.h"
#include "plotprep/plotout.h"
#include "plotprep/run.h"
#include "plotprep/source.h"

namespace plotprep {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double chord_tolerance = 0.45;        // mil; the promise is 0.5
constexpr long chord_limit = 100000;            // chords of one curve
constexpr double chord_work = 350;              // work_meter units to work out one chord
constexpr size_t polygon_limit = 8u << 20;      // vertices in the polygon buffer
constexpr wide plu_nano_per_mil = 1016000000;   // 1 mil = 1.016 plotter units
constexpr int etx = 3;
constexpr size_t text_limit = 200;              // characters of a command kept for warnings
constexpr size_t number_chars = 40;

// What the first reading finds out, for the second.
struct findings {
    uint64_t stationary = 0;  // pen-downs without movement, of the pens kept
    bool moving = false;      // a pen-down that moves, of the pens kept
    uint64_t filled = 0;      // filled polygons, of the pens kept
    box area;                 // of the filled polygons, mil
    box dots_box;             // of the pen-downs without movement, mil
    std::vector<std::pair<long, std::string>> dots;  // first stationary pen-downs
};

// plotter nano-units = (a * u + b) / d for a position u in nano user units.
struct axis {
    wide a = 1, b = 0, d = 1;
    wide mil(nano u) const { return div_round(a * u + b, d * plu_nano_per_mil); }
    double mil_real(double u) const {
        return (static_cast<double>(a) * u + static_cast<double>(b)) / (static_cast<double>(d) * 1016000000.0);
    }
    double mil_per_user_unit() const {
        return std::fabs(static_cast<double>(a) / static_cast<double>(d)) * 1e9 / 1016000000.0;
    }
    // Plotter nano-units of u, and back.
    wide plotter(nano u) const { return div_round(a * u + b, d); }
    bool user(wide p, nano& u) const {
        if (a == 0) return false;
        wide v = div_round(p * d - b, a);
        if (v > number_limit || v < -number_limit) return false;
        u = static_cast<nano>(v);
        return true;
    }
};

class reader {
public:
    // The first reading charges `m` for the work of both.
    reader(const settings& s, diag& d, summary& sum, findings& f, work_meter& m, bool measuring)
        : src_(s.input), set_(s), d_(d), sum_(sum), f_(f), meter_(m), measuring_(measuring) {}

    plot_writer* out = nullptr;  // while writing a copper plot
    layer* area = nullptr;       // while writing a copper plot
    bool holes = false;          // while writing a drill plot
    bool scaled = false;         // SC was in force somewhere

    void read() {
        for (;;) {
            int c = get();
            if (c < 0) break;
            if (letter(c)) {
                long line = src_.line();
                int c2 = get();
                if (!letter(c2)) {
                    unget(c2);
                    d_.warn("unreadable byte skipped", line, std::string(1, static_cast<char>(c)));
                    continue;
                }
                text_.clear();
                text_.push_back(upper(c));
                text_.push_back(upper(c2));
                line_ = line;
                command(upper(c), upper(c2));
                continue;
            }
            if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            if (c == 27) {
                escape();
                continue;
            }
            d_.warn("unreadable byte skipped", src_.line(), std::string(1, static_cast<char>(c)));
        }
        pen_up();
        flush_edges();
    }

private:
    static bool letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static char upper(int c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }
    int get() {
        int c;
        if (back_ >= 0) {
            c = back_;
            back_ = -1;
        } else {
            c = src_.get();
        }
        return c;
    }
    void unget(int c) { back_ = c; }
    void keep(int c) {
        if (text_.size() < text_limit && c >= 0) text_.push_back(static_cast<char>(c));
    }
    void warn(const std::string& kind) { d_.warn(kind, line_, text_); }

    // ESC sequences of the plotter or printer around the HP-GL: ESC . x
    // [params] ':' or, for others, up to their final upper-case letter.
    void escape() {
        long line = src_.line();
        int c = get();
        if (c == '.') {
            get();
            for (int n = 0; n < 200; ++n) {
                c = get();
                if (c < 0 || c == ':' || c == '\n') break;
                if (letter(c)) {
                    unget(c);
                    break;
                }
            }
        } else {
            for (int n = 0; n < 200 && c >= 0; ++n, c = get())
                if (c >= 'A' && c <= 'Z') break;
        }
        d_.warn("device control sequence ignored", line, "ESC");
    }

    // The parameters up to the command's end: ";" and a line end are
    // consumed, the next command's letters are not. Numbers are separated by
    // commas or blanks, and a sign starts a new number. False when a
    // parameter is no number.
    bool params(std::vector<nano>& v) {
        v.clear();
        bool ok = true;
        for (;;) {
            int c = get();
            if (c < 0) return ok;
            if (c == ';' || c == '\n' || c == '\r') return ok;
            if (letter(c)) {
                unget(c);
                return ok;
            }
            keep(c);
            if (c == ' ' || c == ',' || c == '\t') continue;
            if ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-') {
                std::string s(1, static_cast<char>(c));
                for (;;) {
                    int d = get();
                    if ((d >= '0' && d <= '9') || d == '.') {
                        if (s.size() < number_chars) s.push_back(static_cast<char>(d));
                        else ok = false;
                        keep(d);
                        continue;
                    }
                    unget(d);
                    break;
                }
                if (s.size() >= number_chars) throw failure("number out of range: " + printable(s), line_);
                nano n;
                if (s.find_first_of("0123456789") == std::string::npos || s.find('.') != s.rfind('.')) {
                    ok = false;
                    continue;
                }
                if (!parse_decimal(s, n)) throw failure("number out of range: " + printable(s), line_);
                v.push_back(n);
                continue;
            }
            if (c == '"') {
                // A quoted string (BP, CO): skipped whole.
                for (int d = get(); d >= 0 && d != '"'; d = get()) keep(d);
                continue;
            }
            ok = false;
        }
    }

    // Skips a label up to its terminator or the line end.
    void label() {
        for (;;) {
            int c = get();
            if (c < 0 || c == term_ || c == '\n' || c == '\r') return;
            keep(c);
        }
    }

    void command(char a, char b) {
        std::vector<nano> p;
        std::string m{a, b};
        if (m == "LB") {
            label();
            return warn("LB label ignored");
        }
        if (m == "DT") {
            int c = get();
            if (c < 0 || c == ';' || c == '\n' || c == '\r') {
                term_ = etx;
                return;
            }
            keep(c);
            term_ = c;
            // An optional ",mode" and the terminator.
            params(p);
            return;
        }
        if (m == "SM") {
            int c = get();
            if (c != ';' && c != '\n' && c != '\r' && c >= 0) {
                keep(c);
                int d = get();
                if (d != ';') unget(d);
            }
            return warn("SM ignored");
        }
        if (m == "BL" || m == "WD") {
            label();
            return warn(m + " ignored");
        }
        if (m == "PE") {
            for (int c = get(); c >= 0 && c != ';'; c = get()) keep(c);
            return warn("PE ignored");
        }
        bool ok = params(p);
        if (!ok) warn("unreadable parameter ignored");
        if (m == "IN") return initialise();
        if (m == "IP") return input_points(p);
        if (m == "SC") return scale(p);
        if (m == "SP") {
            pen_up();
            pen_ = p.empty() ? 0 : static_cast<long>(real(p[0]));
            return;
        }
        if (m == "PU" || m == "PD") {
            bool down = m == "PD";
            if (down) pen_down();
            else pen_up();
            return moves(p);
        }
        if (m == "PA" || m == "PR") {
            relative_ = m == "PR";
            return moves(p);
        }
        if (m == "PM") return polygon_mode(p.empty() ? 0 : static_cast<int>(real(p[0])));
        if (m == "FP") return fill(!p.empty() && real(p[0]) == 1 ? fill_rule::nonzero : fill_rule::even_odd);
        if (m == "EP") return edge();
        if (m == "CI") return circle(p);
        if (m == "AA" || m == "AR") return arc(m == "AR", p);
        warn(m + " ignored");
    }

    // --- state ---
    void initialise() {
        pen_up();
        relative_ = false;
        in_polygon_ = false;
        flush_edges();
        set_axes(axis{}, axis{}, true);
        sc_on_ = false;
        ip_set_ = false;
        term_ = etx;
    }

    void input_points(const std::vector<nano>& p) {
        if (p.empty()) {
            ip_set_ = false;
        } else if (p.size() == 2) {
            if (ip_set_) {
                p2x_ += p[0] - p1x_;
                p2y_ += p[1] - p1y_;
                p1x_ = p[0];
                p1y_ = p[1];
            } else {
                warn("IP with P1 only, before any full IP, ignored");
                return;
            }
        } else if (p.size() >= 4) {
            p1x_ = p[0];
            p1y_ = p[1];
            p2x_ = p[2];
            p2y_ = p[3];
            ip_set_ = true;
        } else {
            return warn("IP with an odd parameter count ignored");
        }
        if (sc_on_) apply_scale();
    }

    void scale(const std::vector<nano>& p) {
        if (p.empty()) {
            sc_on_ = false;
            set_axes(axis{}, axis{}, true);
            return;
        }
        if (p.size() != 4 && p.size() != 5 && p.size() != 7) return warn("SC with an unknown parameter count ignored");
        if (!ip_set_) throw failure("SC without an earlier IP: the scaling points P1 and P2 are unknown", line_);
        sc_ = p;
        sc_on_ = true;
        scaled = true;
        apply_scale();
    }

    void apply_scale() {
        const std::vector<nano>& p = sc_;
        int type = p.size() >= 5 ? static_cast<int>(real(p[4])) : 0;
        axis x, y;
        if (type == 2) {
            // SC xmin, xfactor, ymin, yfactor, 2: plotter units per user unit.
            x = {p[1], static_cast<wide>(p1x_) * per_unit - static_cast<wide>(p[0]) * p[1], per_unit};
            y = {p[3], static_cast<wide>(p1y_) * per_unit - static_cast<wide>(p[2]) * p[3], per_unit};
        } else {
            wide dux = static_cast<wide>(p[1]) - p[0], duy = static_cast<wide>(p[3]) - p[2];
            wide dpx = static_cast<wide>(p2x_) - p1x_, dpy = static_cast<wide>(p2y_) - p1y_;
            if (dux == 0 || duy == 0) return warn("SC with an empty user range ignored");
            if (type == 1) {
                // Isotropic: the smaller of the two ratios for both axes, the
                // spare room shared by the left and bottom percentages.
                wide ax = dpx < 0 ? -dpx : dpx, ux = dux < 0 ? -dux : dux;
                wide ay = dpy < 0 ? -dpy : dpy, uy = duy < 0 ? -duy : duy;
                wide ns, ds;
                if (ax * uy <= ay * ux) ns = ax, ds = ux;
                else ns = ay, ds = uy;
                wide left = p.size() == 7 ? real(p[5]) : 50, bottom = p.size() == 7 ? real(p[6]) : 50;
                auto iso = [&](wide p1, wide dp, wide umin, wide du, wide pct) {
                    wide sign = ((dp < 0) != (du < 0)) ? -1 : 1;
                    axis r;
                    r.a = sign * ns * 100;
                    r.d = ds * 100;
                    r.b = p1 * ds * 100 + (dp * ds - du * sign * ns) * pct - umin * sign * ns * 100;
                    return r;
                };
                x = iso(p1x_, dpx, p[0], dux, left);
                y = iso(p1y_, dpy, p[2], duy, bottom);
            } else {
                x = {dpx, static_cast<wide>(p1x_) * dux - static_cast<wide>(p[0]) * dpx, dux};
                y = {dpy, static_cast<wide>(p1y_) * duy - static_cast<wide>(p[2]) * dpy, duy};
            }
        }
        set_axes(x, y, true);
    }

    // New user units; the pen stays where it is on the paper.
    void set_axes(const axis& x, const axis& y, bool keep_place) {
        if (keep_place) {
            wide px = ax_.plotter(x_), py = ay_.plotter(y_);
            wide sx = ax_.plotter(start_x_), sy = ay_.plotter(start_y_);
            nano nx, ny, nsx, nsy;
            if (x.user(px, nx) && y.user(py, ny) && x.user(sx, nsx) && y.user(sy, nsy)) {
                x_ = nx;
                y_ = ny;
                start_x_ = nsx;
                start_y_ = nsy;
            }
        }
        ax_ = x;
        ay_ = y;
    }

    bool drawing() const { return pen_ != 0 && (set_.pen_select < 0 || pen_ == set_.pen_select); }

    void pen_down() {
        if (down_) return;
        down_ = true;
        episode_ = !in_polygon_;
        episode_moved_ = false;
        episode_line_ = line_;
        episode_text_ = text_;
        start_x_ = x_;
        start_y_ = y_;
    }

    void pen_up() {
        if (!down_) return;
        down_ = false;
        if (episode_ && !episode_moved_) stationary(start_x_, start_y_);
        episode_ = false;
    }

    void stationary(nano x, nano y) {
        long t = pen_;
        if (measuring_) {
            if (sum_.tools.size() >= 65536 && !sum_.tools.count(t)) throw failure("more than 65536 pens", line_);
            auto& rec = sum_.tools[t];
            ++rec.holes;
            if (drawing()) {
                ++rec.written;
                ++f_.stationary;
                f_.dots_box.add(static_cast<double>(ax_.mil(x)), static_cast<double>(ay_.mil(y)));
                if (f_.dots.size() < diag::shown) f_.dots.emplace_back(episode_line_, episode_text_);
            }
            return;
        }
        if (holes && drawing())
            hole_writer->hole(static_cast<int64_t>(ax_.mil(x)), static_cast<int64_t>(ay_.mil(y)));
    }

public:
    plot_writer* hole_writer = nullptr;  // while writing a drill plot

private:
    void moves(const std::vector<nano>& p) {
        if (p.size() % 2) warn("odd number of coordinates: the last one ignored");
        for (size_t i = 0; i + 1 < p.size(); i += 2) {
            nano nx = relative_ ? x_ + p[i] : p[i];
            nano ny = relative_ ? y_ + p[i + 1] : p[i + 1];
            if (std::llabs(nx) > number_limit || std::llabs(ny) > number_limit)
                throw failure("coordinate out of range", line_);
            go(nx, ny);
        }
    }

    // The pen to (nx, ny) in its present state.
    void go(nano nx, nano ny) {
        bool moved = nx != x_ || ny != y_;
        if (in_polygon_) {
            if (down_) {
                vertex(ax_.mil_real(static_cast<double>(nx)), ay_.mil_real(static_cast<double>(ny)));
                if (moved && episode_) episode_moved_ = true;
            } else {
                new_subpolygon(nx, ny);
            }
        } else if (down_ && moved) {
            episode_moved_ = true;
            stroke(x_, y_, nx, ny);
        }
        x_ = nx;
        y_ = ny;
    }

    void stroke(nano x1, nano y1, nano x2, nano y2) {
        if (!drawing()) return skipped();
        int64_t a = static_cast<int64_t>(ax_.mil(x1)), b = static_cast<int64_t>(ay_.mil(y1));
        int64_t c = static_cast<int64_t>(ax_.mil(x2)), d = static_cast<int64_t>(ay_.mil(y2));
        segment(a, b, c, d);
    }

    void segment(int64_t a, int64_t b, int64_t c, int64_t d) {
        if (measuring_) {
            f_.moving = true;
            ++sum_.strokes;
            sum_.extent.add(static_cast<double>(a), static_cast<double>(b));
            sum_.extent.add(static_cast<double>(c), static_cast<double>(d));
            return;
        }
        if (out) out->segment(a, b, c, d);
    }

    void skipped() {
        if (pen_ == 0) warn("drawing with no pen selected (SP0) skipped");
    }

    // --- polygons ---
    void polygon_mode(int n) {
        if (n == 0) {
            flush_edges();
            in_polygon_ = true;
            poly_.clear();
            starts_.clear();
            filled_ = edged_ = false;
            if (down_ && episode_) episode_moved_ = true;  // its drawing is the polygon's
            new_subpolygon(x_, y_);
        } else if (n == 1) {
            if (!in_polygon_) return warn("PM1 outside polygon mode ignored");
            new_subpolygon(x_, y_);
        } else if (n == 2) {
            if (!in_polygon_) return warn("PM2 outside polygon mode ignored");
            in_polygon_ = false;
            starts_.push_back(poly_.size());
            poly_ready_ = true;
            poly_line_ = line_;
            poly_text_ = text_;
        } else {
            warn("unknown polygon mode ignored");
        }
    }

    void new_subpolygon(nano x, nano y) {
        if (!starts_.empty() && starts_.back() + 1 == poly_.size()) {
            // A subpolygon of one point is just a start: move it.
            poly_.back() = {ax_.mil_real(static_cast<double>(x)), ay_.mil_real(static_cast<double>(y))};
            return;
        }
        starts_.push_back(poly_.size());
        vertex(ax_.mil_real(static_cast<double>(x)), ay_.mil_real(static_cast<double>(y)));
    }

    void vertex(double x, double y) {
        if (poly_.size() >= polygon_limit) throw failure("polygon with more than 8 million vertices", line_);
        poly_.push_back({x, y});
    }

    void fill(fill_rule rule) {
        if (in_polygon_ || !poly_ready_) return warn("FP without a polygon ignored");
        if (!drawing()) return skipped();
        filled_ = true;
        if (measuring_) {
            meter_.charge(work::regions, fill_work(poly_, starts_), line_);
            ++sum_.polygons;
            ++f_.filled;
            for (const pt& q : poly_) {
                f_.area.add(q.x, q.y);
                sum_.extent.add(q.x, q.y);
            }
            return;
        }
        if (area) area->fill(poly_, starts_, rule, true);
    }

    void edge() {
        if (in_polygon_ || !poly_ready_) return warn("EP without a polygon ignored");
        if (!drawing()) return skipped();
        edged_ = true;
        edge_pen_ = pen_;
    }

    // An edged polygon that was never filled is an outline: its edges are
    // written as strokes once it is clear that no FP follows.
    void flush_edges() {
        if (!poly_ready_) return;
        if (!edged_ && !filled_) d_.warn("polygon neither filled nor edged dropped", poly_line_, poly_text_);
        if (edged_ && !filled_) {
            long keep_pen = pen_;
            pen_ = edge_pen_;
            for (size_t c = 0; c + 1 < starts_.size(); ++c) {
                size_t s = starts_[c], e = starts_[c + 1];
                if (e - s < 2) continue;
                for (size_t i = s; i < e; ++i) {
                    const pt& a = poly_[i];
                    const pt& b = poly_[i + 1 < e ? i + 1 : s];
                    segment(std::llround(a.x), std::llround(a.y), std::llround(b.x), std::llround(b.y));
                }
            }
            pen_ = keep_pen;
        }
        poly_ready_ = false;
        poly_.clear();
        starts_.clear();
        filled_ = edged_ = false;
    }

    // --- curves ---
    long chords(double radius_mil, double sweep) const {
        double step = radius_mil > chord_tolerance ? 2 * std::acos(1 - chord_tolerance / radius_mil) : pi / 2;
        double n = std::ceil(std::fabs(sweep) / step);
        n = std::max(n, std::ceil(std::fabs(sweep) / (pi / 2)));
        if (!(n >= 1)) n = 1;
        if (n > chord_limit) n = chord_limit;
        return static_cast<long>(n);
    }
    // Both readings work out the chords; the second writes each as a move.
    void charge_chords(long n) {
        if (measuring_)
            meter_.charge(work::chords, (2 * chord_work + work_meter::move_work) * static_cast<double>(n), line_);
    }
    double user_scale() const { return std::max(ax_.mil_per_user_unit(), ay_.mil_per_user_unit()); }

    void circle(const std::vector<nano>& p) {
        if (p.empty()) return warn("CI without a radius ignored");
        double r = std::fabs(static_cast<double>(p[0]));
        if (!(r > 0)) return;
        double cx = static_cast<double>(x_), cy = static_cast<double>(y_);
        if (std::fabs(cx) + r > static_cast<double>(number_limit) || std::fabs(cy) + r > static_cast<double>(number_limit))
            throw failure("coordinate out of range", line_);
        long n = chords(r / 1e9 * user_scale(), 2 * pi);
        charge_chords(n);
        warn("circle drawn as chords within 0.5 mil");
        auto at = [&](long k, nano& ux, nano& uy) {
            double a = 2 * pi * static_cast<double>(k % n) / static_cast<double>(n);
            ux = std::llround(cx + r * std::cos(a));
            uy = std::llround(cy + r * std::sin(a));
        };
        if (down_ && episode_) episode_moved_ = true;
        nano ux, uy;
        if (in_polygon_) {
            // A circle is a subpolygon of its own.
            starts_.push_back(poly_.size());
            for (long k = 0; k < n; ++k) {
                at(k, ux, uy);
                vertex(ax_.mil_real(static_cast<double>(ux)), ay_.mil_real(static_cast<double>(uy)));
            }
            new_subpolygon(x_, y_);
            return;
        }
        // Drawn with the pen down whatever its state; state and place stay.
        nano px, py;
        at(0, px, py);
        for (long k = 1; k <= n; ++k) {
            at(k, ux, uy);
            stroke(px, py, ux, uy);
            px = ux;
            py = uy;
        }
    }

    void arc(bool rel, const std::vector<nano>& p) {
        if (p.size() < 3) return warn("arc with too few parameters ignored");
        double cx = static_cast<double>(rel ? x_ + p[0] : p[0]);
        double cy = static_cast<double>(rel ? y_ + p[1] : p[1]);
        double sweep = real(p[2]) * pi / 180.0;
        double sx = static_cast<double>(x_), sy = static_cast<double>(y_);
        double r = std::hypot(sx - cx, sy - cy);
        if (!(r > 0) || sweep == 0 || !std::isfinite(sweep)) return;
        double a0 = std::atan2(sy - cy, sx - cx);
        long n = chords(r / 1e9 * user_scale(), sweep);
        charge_chords(n);
        warn("arc drawn as chords within 0.5 mil");
        for (long k = 1; k <= n; ++k) {
            double a = a0 + sweep * static_cast<double>(k) / static_cast<double>(n);
            double ux = cx + r * std::cos(a), uy = cy + r * std::sin(a);
            if (std::fabs(ux) > static_cast<double>(number_limit) || std::fabs(uy) > static_cast<double>(number_limit))
                throw failure("coordinate out of range", line_);
            go(std::llround(ux), std::llround(uy));
        }
    }

    source src_;
    const settings& set_;
    diag& d_;
    summary& sum_;
    findings& f_;
    work_meter& meter_;
    bool measuring_;
    int back_ = -1;
    long line_ = 0;
    std::string text_;
    int term_ = etx;
    // Plotter state.
    nano x_ = 0, y_ = 0;  // pen position in user units (plotter units unscaled), nano
    axis ax_, ay_;
    bool relative_ = false;
    bool down_ = false;
    long pen_ = 1;  // a plot that selects no pen draws with pen 1
    bool ip_set_ = false, sc_on_ = false;
    nano p1x_ = 0, p1y_ = 0, p2x_ = 0, p2y_ = 0;
    std::vector<nano> sc_;
    // The pen-down being watched for movement.
    bool episode_ = false, episode_moved_ = false;
    long episode_line_ = 0;
    std::string episode_text_;
    nano start_x_ = 0, start_y_ = 0;
    // The polygon buffer.
    bool in_polygon_ = false, poly_ready_ = false, filled_ = false, edged_ = false;
    long edge_pen_ = 1;
    long poly_line_ = 0;
    std::string poly_text_;
    std::vector<pt> poly_;
    std::vector<size_t> starts_;
};

}  // namespace

void convert_hpgl(const settings& s, diag& d, summary& sum, plot_writer& w) {
    findings f;
    bool scaled;
    work_meter meter(source(s.input).size());
    {
        reader r(s, d, sum, f, meter, true);
        r.read();
        scaled = r.scaled;
    }
    bool drill = f.stationary > 0 && !f.moving && f.filled == 0;
    sum.format = std::string("HP-GL, plotter units (1/1016 inch)") + (scaled ? ", scaled by SC" : "");
    sum.tool_word = "pen";
    if (drill) {
        sum.drill = true;
        sum.extent = f.dots_box;
    } else {
        for (const auto& [line, text] : f.dots) d.warn("pen-down without movement dropped", line, text);
        // The rest are counted without their places.
        for (uint64_t k = f.dots.size(); k < f.stationary; ++k) d.warn("pen-down without movement dropped", 0, "");
        sum.tools.clear();
        if (!f.moving && f.filled == 0) {
            if (s.pen_select >= 0)
                throw failure("nothing to draw: pen " + std::to_string(s.pen_select) + " draws nothing");
            throw failure("nothing to draw: the file draws nothing");
        }
    }
    layer area(drill ? box{} : f.area, sum.extent);
    bool was = d.muted;
    d.muted = true;
    summary scratch;
    findings f2;
    reader r(s, d, scratch, f2, meter, false);
    if (drill) {
        r.holes = true;
        r.hole_writer = &w;
    } else {
        r.out = &w;
        r.area = &area;
    }
    r.read();
    d.muted = was;
    area.write(w, s.pen, meter);
}

}  // namespace plotprep
