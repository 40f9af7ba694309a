// Excellon drill files: holes in file order, four plot records each.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "plotprep/diag.h"
#include "plotprep/fixed.h"
#include "plotprep/plotout.h"
#include "plotprep/run.h"
#include "plotprep/source.h"

namespace plotprep {

namespace {

constexpr size_t line_limit = 1 << 16;  // characters of a line kept
constexpr long slot_hole_limit = 1000000;
constexpr size_t tool_limit = 65536;  // distinct tools a file may name

struct word {
    char letter;
    std::string num;
};

class reader {
public:
    reader(const settings& s, diag& d, summary& sum, plot_writer& w)
        : src_(s.input), set_(s), d_(d), sum_(sum), w_(w) {}

    void read() {
        std::string raw;
        for (;;) {
            long line = src_.line();
            bool cut = false;
            if (!next_line(raw, cut)) break;
            line_ = line;
            text_ = raw;
            if (cut) d_.warn("line longer than 65536 characters cut", line_, text_);
            if (!statement(raw)) {
                ended_ = true;
                break;
            }
        }
        if (!ended_) d_.warn("file ends without M30", 0, "");
    }

    unit u = unit::inch;
    bool lz = false;  // leading zeros written: digits read from the left
    int ip = 2, dp = 4;
    bool format_given = false;
    bool incremental = false;

private:
    bool next_line(std::string& out, bool& cut) {
        out.clear();
        int c = src_.get();
        if (c < 0) return false;
        while (c >= 0 && c != '\n' && c != '\r') {
            if (out.size() < line_limit) out.push_back(static_cast<char>(c));
            else cut = true;
            c = src_.get();
        }
        return true;
    }

    void warn(const std::string& kind) { d_.warn(kind, line_, text_); }

    // One line; false at the end of the program.
    bool statement(std::string s) {
        size_t semi = s.find(';');
        if (semi != std::string::npos) s.erase(semi);
        std::string t;
        for (char c : s) {
            if (c == ' ' || c == '\t') continue;
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            t.push_back(c);
        }
        if (t.empty()) return true;
        if (t == "M48") {
            header_ = true;
            return true;
        }
        if (t == "%" || t == "M95") {
            header_ = false;
            return true;
        }
        if (t.rfind("INCH", 0) == 0 || t.rfind("METRIC", 0) == 0) {
            units(t);
            return true;
        }
        if (t.rfind("ICI", 0) == 0) {
            incremental = t != "ICI,OFF";
            return true;
        }
        if (t[0] < 'A' || t[0] > 'Z' || t.find(',') != std::string::npos) {
            warn("unknown line ignored");
            return true;
        }
        std::vector<word> words;
        size_t i = 0;
        while (i < t.size()) {
            char c = t[i++];
            size_t e = i;
            while (e < t.size() && ((t[e] >= '0' && t[e] <= '9') || t[e] == '.' || t[e] == '-' || t[e] == '+')) ++e;
            words.push_back({c, t.substr(i, e - i)});
            i = e;
        }
        if (words[0].letter == 'T') {
            tool(words);
            return true;
        }
        // Codes first, coordinates after; a G85 splits a line into the slot's
        // two ends.
        bool hx = false, hy = false;
        nano x = 0, y = 0;
        bool slot = false, offset = false;
        for (size_t k = 0; k < words.size(); ++k) {
            const word& w = words[k];
            if (w.letter == 'X' || w.letter == 'Y') {
                nano v;
                if (!number(w.num, v)) continue;
                if (w.letter == 'X') x = v, hx = true;
                else y = v, hy = true;
                continue;
            }
            long n = integer(w.num);
            if (w.letter == 'G') {
                if (n == 85) {
                    // The start: the coordinates read so far.
                    if (hx || hy) place(hx, x, hy, y);
                    slot_from_x_ = px_;
                    slot_from_y_ = py_;
                    hx = hy = false;
                    slot = true;
                } else if (n == 0 || n == 1) {
                    rout_ = true;
                    rout_linear_ = n == 1;
                } else if (n == 5 || n == 81) {
                    rout_ = false;
                    down_ = false;
                } else if (n == 90) {
                    incremental = false;
                } else if (n == 91) {
                    incremental = true;
                } else if (n == 93) {
                    offset = true;
                } else {
                    warn("unknown G code ignored");
                }
            } else if (w.letter == 'M') {
                if (n == 30 || n == 0) return false;
                if (n == 71) set_units(unit::mm);
                else if (n == 72) set_units(unit::inch);
                else if (n == 15) {
                    down_ = true;
                    path_start_ = true;
                } else if (n == 16 || n == 17) {
                    down_ = false;
                } else if (n == 48) {
                    header_ = true;
                } else {
                    warn("unknown M code ignored");
                }
            } else if (w.letter == 'R') {
                warn("repeat (R) ignored");
                return true;
            } else {
                warn("unknown word ignored");
            }
        }
        if (offset) {
            if (hx) ox_ = x;
            if (hy) oy_ = y;
            return true;
        }
        if (!hx && !hy) return true;
        if (header_) {
            warn("coordinates in the header ignored");
            return true;
        }
        nano fx = px_, fy = py_;
        place(hx, x, hy, y);
        if (slot) {
            d_.warn("G85 slot drilled as a row of holes", line_, text_);
            holes_along(slot_from_x_, slot_from_y_, px_, py_, true);
        } else if (rout_) {
            if (down_ && rout_linear_) {
                d_.warn("routed slot drilled as a row of holes", line_, text_);
                holes_along(fx, fy, px_, py_, path_start_);
                path_start_ = false;
            }
        } else {
            hole(px_, py_);
        }
        return true;
    }

    void place(bool hx, nano x, bool hy, nano y) {
        if (hx) px_ = incremental ? px_ + x : x;
        if (hy) py_ = incremental ? py_ + y : y;
        if (std::llabs(px_) > number_limit || std::llabs(py_) > number_limit)
            throw failure("coordinate out of range", line_);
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

    bool number(const std::string& s, nano& out) {
        std::string_view v(s);
        bool neg = false;
        if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
            neg = v[0] == '-';
            v.remove_prefix(1);
        }
        if (v.empty()) {
            warn("coordinate without digits ignored");
            return false;
        }
        bool ok;
        if (v.find('.') != std::string_view::npos) ok = parse_decimal(s, out);
        else if (lz) ok = scaled_digits(v, ip - static_cast<int>(v.size()), neg, out);
        else ok = scaled_digits(v, -dp, neg, out);
        if (!ok) throw failure("number out of range: " + printable(s), line_);
        return true;
    }

    void set_units(unit nu) {
        u = nu;
        if (!format_given) {
            ip = nu == unit::inch ? 2 : 3;
            dp = nu == unit::inch ? 4 : 3;
        }
    }

    // INCH or METRIC, then optionally LZ or TZ and a format such as 000.000.
    void units(const std::string& t) {
        set_units(t[0] == 'I' ? unit::inch : unit::mm);
        size_t p = t.find(',');
        while (p != std::string::npos) {
            size_t e = t.find(',', p + 1);
            std::string f = t.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
            if (f == "LZ") lz = true;
            else if (f == "TZ") lz = false;
            else if (!f.empty() && f.find_first_not_of("0.") == std::string::npos && f.find('.') != std::string::npos &&
                     f.find('.') == f.rfind('.')) {
                ip = static_cast<int>(f.find('.'));
                dp = static_cast<int>(f.size() - f.find('.') - 1);
                format_given = true;
            } else {
                warn("unknown unit option ignored");
            }
            p = e;
        }
    }

    void tool(const std::vector<word>& words) {
        long n = integer(words[0].num);
        if (n < 0) {
            warn("unreadable tool number ignored");
            return;
        }
        if (sum_.tools.size() >= tool_limit && !sum_.tools.count(n)) throw failure("more than 65536 tools", line_);
        for (size_t k = 1; k < words.size(); ++k) {
            if (words[k].letter == 'C') {
                nano v;
                if (!parse_decimal(words[k].num, v) || v < 0) {
                    warn("unreadable tool diameter ignored");
                    continue;
                }
                dia_[n] = v;
                sum_.tools[n].diameter = to_mil_real(v, u);
            }
        }
        if (header_) return;
        tool_ = n;
        auto it = dia_.find(n);
        if (it != dia_.end()) sum_.tools[n].diameter = to_mil_real(it->second, u);
    }

    double diameter_mil() const {
        auto it = dia_.find(tool_);
        return it == dia_.end() ? -1 : to_mil_real(it->second, u);
    }

    void hole(nano x, nano y) {
        if (tool_ <= 0) d_.warn("hole without a selected tool (listed as tool 0)", line_, text_);
        long t = tool_ < 0 ? 0 : tool_;
        auto& rec = sum_.tools[t];
        ++rec.holes;
        if (set_.tool >= 0 && set_.tool != t) return;
        ++rec.written;
        int64_t hx = to_mil(x + ox_, u), hy = to_mil(y + oy_, u);
        sum_.extent.add(static_cast<double>(hx), static_cast<double>(hy));
        w_.hole(hx, hy);
    }

    // Holes evenly spaced from (x1, y1) to (x2, y2), at most half the tool's
    // diameter apart; the first one only when `first`.
    void holes_along(nano x1, nano y1, nano x2, nano y2, bool first) {
        double d = diameter_mil();
        double len = std::hypot(to_mil_real(x2 - x1, u), to_mil_real(y2 - y1, u));
        long n = 1;
        if (!(d > 0)) {
            d_.warn("slot with a tool of unknown diameter: only its ends drilled", line_, text_);
        } else {
            double c = std::ceil(len / (d / 2) - 1e-9);
            n = c < 1 ? 1 : c > slot_hole_limit ? slot_hole_limit : static_cast<long>(c);
        }
        if (x1 == x2 && y1 == y2) {
            if (first) hole(x1, y1);
            return;
        }
        for (long k = first ? 0 : 1; k <= n; ++k) {
            nano x = x1 + static_cast<nano>(div_round(static_cast<wide>(x2 - x1) * k, n));
            nano y = y1 + static_cast<nano>(div_round(static_cast<wide>(y2 - y1) * k, n));
            hole(x, y);
        }
    }

    source src_;
    const settings& set_;
    diag& d_;
    summary& sum_;
    plot_writer& w_;
    long line_ = 0;
    std::string text_;
    bool ended_ = false;
    bool header_ = false;
    long tool_ = -1;
    std::map<long, nano> dia_;
    nano px_ = 0, py_ = 0, ox_ = 0, oy_ = 0;
    nano slot_from_x_ = 0, slot_from_y_ = 0;
    bool rout_ = false, rout_linear_ = false, down_ = false, path_start_ = false;
};

}  // namespace

void convert_excellon(const settings& s, diag& d, summary& sum, plot_writer& w) {
    reader r(s, d, sum, w);
    r.read();
    char buf[160];
    std::snprintf(buf, sizeof buf, "Excellon, %s, format %d.%d, %s, %s", unit_name(r.u), r.ip, r.dp,
                  r.lz ? "LZ (leading zeros written)" : "TZ (trailing zeros written)",
                  r.incremental ? "incremental" : "absolute");
    sum.format = buf;
    sum.drill = true;
    if (!w.drawn()) {
        if (s.tool >= 0) throw failure("nothing to draw: no holes with tool " + std::to_string(s.tool));
        throw failure("nothing to draw: the file holds no holes");
    }
}

}  // namespace plotprep
