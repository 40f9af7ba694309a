// Excellon drill files: holes in file order, four plot records each.
//
// A file is read three times. The first reading notes what the file states
// about its units, zero suppression and number format and how its numbers
// are written; what it leaves unsaid is told from that (see `decide`). The
// second reading counts the holes, so that a file asking for too many is
// refused before anything is written; the third writes them.
#include <algorithm>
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
constexpr size_t length_slots = 32;  // digit counts told apart; longer numbers share the last

// Codes whose meaning in Excellon's format 1 differs from the format 2 this
// reader follows: zero set, inch, and the pattern and step-and-repeat codes.
constexpr const char* format1_codes[] = {"G92", "M70", "M24", "M26", "M27"};

// Header lines of the standard that set up the machine and change nothing
// in where the holes are: read without a word.
constexpr const char* machine_lines[] = {
    "AFS",  "ATC", "BLKD", "CCW", "CP",  "DETECT", "DN",  "DTMDIST", "EXDA", "FSB", "HPCK", "NCSL", "OM48",
    "OSTOP", "OTCLMP", "PCKPARAM", "PF", "PPR", "PVS", "R", "SBK", "SG", "SIXM", "TCST", "UP", "VER"};

// What the first reading finds out.
struct survey {
    bool units_stated = false;
    unit first_unit = unit::inch;  // of the first INCH, METRIC, M71 or M72
    bool zeros_stated = false;
    bool format_stated = false;
    int ip = 0, dp = 0;             // the first format stated
    nano min_size = 0, max_size = 0;  // tool diameters above zero, as written
    bool sizes = false;
    uint64_t coordinates = 0;       // X and Y numbers
    uint64_t plain = 0;             // of them without a decimal point, not all zeros
    size_t longest = 0;             // digits of the longest plain number
    // Plain numbers by digit count, with a leading zero and without one.
    struct seen {
        uint64_t count = 0;
        long line = 0;
        std::string text;
    };
    seen lead[length_slots], bare[length_slots];
};

// How the numbers are read.
struct reading {
    unit u = unit::inch;
    bool lz = false;  // leading zeros written: digits read from the left
    int ip = 2, dp = 4;
    bool format_fixed = false;  // by --format; a stated format fixes it where it stands
    size_t longest = 0;         // plain numbers longer than the format widen its decimals
};

enum class pass { survey, count, write };

// The usual format of a unit, 2.4 for inch and 3.3 for mm, with more
// decimals when a number is longer.
void default_format(unit u, size_t longest, int& ip, int& dp) {
    ip = u == unit::inch ? 2 : 3;
    dp = u == unit::inch ? 4 : 3;
    if (longest > static_cast<size_t>(ip + dp)) dp = static_cast<int>(longest) - ip;
}

struct word {
    char letter;
    std::string num;
};

class reader {
public:
    reader(const settings& s, diag& d, summary& sum, plot_writer& w, work_meter& m, pass p, const reading& r,
           survey* sv)
        : u(r.u), lz(r.lz), ip(r.ip), dp(r.dp), format_given(r.format_fixed), src_(s.input), set_(s), d_(d),
          sum_(sum), w_(w), meter_(m), pass_(p), sv_(sv), longest_(r.longest) {}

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

    unit u;
    bool lz;  // leading zeros written: digits read from the left
    int ip, dp;
    bool format_given;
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
        if (t.rfind("FMAT,", 0) == 0) {
            if (t == "FMAT,1") format1_ = true;
            else if (t == "FMAT,2") format1_ = false;
            else warn("unknown line ignored");
            return true;
        }
        if (machine_line(t)) return true;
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
            if (format1_) format1_code(w.letter, n);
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

    // A line such as DETECT,ON, VER,1 or R,T, or a tool link 1/2/3 (/ alone
    // clears the links).
    static bool machine_line(const std::string& t) {
        if (t.find('/') != std::string::npos && t.find_first_not_of("0123456789/") == std::string::npos) return true;
        std::string name = t.substr(0, t.find(','));
        if (name == "R" && name.size() == t.size()) return false;  // R alone is no reset
        for (const char* m : machine_lines)
            if (name == m) return true;
        return false;
    }

    void format1_code(char letter, long n) {
        for (const char* c : format1_codes) {
            if (c[0] != letter || std::atol(c + 1) != n) continue;
            throw failure(std::string("FMAT,1: ") + c +
                              " means something else in Excellon's format 1, which is not supported; "
                              "the file would be read wrongly",
                          line_);
        }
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
        if (pass_ == pass::survey) {
            note(v);
            out = 0;
            return true;
        }
        bool ok;
        if (v.find('.') != std::string_view::npos) ok = parse_decimal(s, out);
        else if (lz) ok = scaled_digits(v, ip - static_cast<int>(v.size()), neg, out);
        else ok = scaled_digits(v, -dp, neg, out);
        if (!ok) throw failure("number out of range: " + printable(s), line_);
        return true;
    }

    // How a number without a decimal point is written, for `decide`.
    void note(std::string_view v) {
        ++sv_->coordinates;
        if (v.find_first_not_of("0123456789") != std::string_view::npos) return;
        if (v.find_first_not_of('0') == std::string_view::npos) return;  // zero, read alike every way
        ++sv_->plain;
        sv_->longest = std::max(sv_->longest, v.size());
        size_t n = v.size() < length_slots ? v.size() : length_slots - 1;
        survey::seen& k = (v[0] == '0' ? sv_->lead : sv_->bare)[n];
        if (k.count++ == 0) {
            k.line = line_;
            k.text = printable(text_);
        }
    }

    void set_units(unit nu) {
        if (sv_ && !sv_->units_stated) {
            sv_->units_stated = true;
            sv_->first_unit = nu;
        }
        if (set_.units) {
            if (nu != *set_.units) warn("units of the file overridden by --units");
            return;
        }
        u = nu;
        if (!format_given) default_format(u, longest_, ip, dp);
    }

    void set_zeros(bool nlz) {
        if (sv_) sv_->zeros_stated = true;
        if (set_.lz) {
            if (nlz != *set_.lz) warn("zero suppression of the file overridden by --zeros");
            return;
        }
        lz = nlz;
    }

    void set_format(int i, int dcm) {
        if (sv_ && !sv_->format_stated) {
            sv_->format_stated = true;
            sv_->ip = i;
            sv_->dp = dcm;
        }
        if (set_.int_digits >= 0) {
            if (i != set_.int_digits || dcm != set_.dec_digits) warn("number format of the file overridden by --format");
            return;
        }
        ip = i;
        dp = dcm;
        format_given = true;
    }

    // INCH or METRIC, then optionally LZ or TZ and a format such as 000.000.
    void units(const std::string& t) {
        set_units(t[0] == 'I' ? unit::inch : unit::mm);
        size_t p = t.find(',');
        while (p != std::string::npos) {
            size_t e = t.find(',', p + 1);
            std::string f = t.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
            if (f == "LZ") set_zeros(true);
            else if (f == "TZ") set_zeros(false);
            else if (!f.empty() && f.find_first_not_of("0.") == std::string::npos && f.find('.') != std::string::npos &&
                     f.find('.') == f.rfind('.')) {
                set_format(static_cast<int>(f.find('.')), static_cast<int>(f.size() - f.find('.') - 1));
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
                if (sv_ && v > 0) {
                    sv_->min_size = sv_->sizes ? std::min(sv_->min_size, v) : v;
                    sv_->max_size = sv_->sizes ? std::max(sv_->max_size, v) : v;
                    sv_->sizes = true;
                }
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
        if (pass_ == pass::survey) return;
        if (tool_ <= 0) d_.warn("hole without a selected tool (listed as tool 0)", line_, text_);
        long t = tool_ < 0 ? 0 : tool_;
        auto& rec = sum_.tools[t];
        ++rec.holes;
        if (set_.tool >= 0 && set_.tool != t) return;
        ++rec.written;
        int64_t hx = to_mil(x + ox_, u), hy = to_mil(y + oy_, u);
        if (pass_ == pass::count) {
            meter_.charge(work::moves, 4 * work_meter::move_work, line_);
            return;
        }
        sum_.extent.add(static_cast<double>(hx), static_cast<double>(hy));
        w_.hole(hx, hy);
    }

    // Holes evenly spaced from (x1, y1) to (x2, y2), at most half the tool's
    // diameter apart; the first one only when `first`.
    void holes_along(nano x1, nano y1, nano x2, nano y2, bool first) {
        if (pass_ == pass::survey) return;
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
        if (pass_ == pass::count) {
            if (set_.tool < 0 || set_.tool == (tool_ < 0 ? 0 : tool_))
                meter_.charge(work::moves, 4 * work_meter::move_work * static_cast<double>(first ? n + 1 : n), line_);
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
    work_meter& meter_;
    pass pass_;
    survey* sv_;  // filled by the first reading
    size_t longest_;
    bool format1_ = false;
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

// The reading of a file's numbers: what the command line gives, else what
// the file states, else what its numbers tell. Units: inch when every tool
// size read as inch lies within 0.004 to 0.25 inch, else mm when every one
// lies within 0.1 to 6.5 mm. Format: 2.4 for inch, 3.3 for mm, with more
// decimals for longer numbers. Zero suppression, from the numbers shorter
// than the format (numbers of full length and zeros read alike either
// way): with leading zeros, trailing zeros are omitted (LZ); without, leading
// zeros are (TZ); both at one length are a fixed width with leading zeros
// (LZ); both at several lengths fit no reading and the file is refused.
// What was told from the numbers is stated as a warning.
reading decide(const settings& s, const survey& sv, diag& d) {
    reading rd;
    rd.longest = sv.longest;
    bool units_told = false, units_assumed = false;
    if (s.units) {
        rd.u = *s.units;
    } else if (sv.units_stated) {
        rd.u = sv.first_unit;
    } else {
        units_told = sv.coordinates > 0;
        auto within = [&](double lo, double hi, double per_unit_nano) {
            return static_cast<double>(sv.min_size) >= lo * per_unit_nano &&
                   static_cast<double>(sv.max_size) <= hi * per_unit_nano;
        };
        if (!sv.sizes) {
            units_assumed = units_told;
            rd.u = unit::inch;
        } else if (within(0.004, 0.25, per_unit)) {
            rd.u = unit::inch;
        } else if (within(0.1, 6.5, per_unit)) {
            rd.u = unit::mm;
        } else if (units_told) {
            throw failure("units not given, and the tool sizes fit neither inch (0.004 to 0.25) nor mm (0.1 to 6.5): "
                          "give --units inch or --units mm");
        }
    }
    // The format the numbers are measured against; a stated one replaces
    // the default only where it stands, as the file is read.
    int ip, dp;
    bool format_told = false;
    if (s.int_digits >= 0) {
        rd.ip = ip = s.int_digits;
        rd.dp = dp = s.dec_digits;
        rd.format_fixed = true;
    } else {
        default_format(rd.u, sv.longest, rd.ip, rd.dp);
        int plain_ip, plain_dp;
        default_format(rd.u, 0, plain_ip, plain_dp);
        format_told = !sv.format_stated && sv.plain > 0 && rd.dp != plain_dp;
        ip = sv.format_stated ? sv.ip : rd.ip;
        dp = sv.format_stated ? sv.dp : rd.dp;
    }
    size_t full = static_cast<size_t>(ip + dp);
    bool zeros_told = false;
    if (s.lz) {
        rd.lz = *s.lz;
    } else if (!sv.zeros_stated) {
        const survey::seen *lead = nullptr, *bare = nullptr;
        size_t lengths = 0;
        for (size_t n = 1; n < std::min(full, length_slots); ++n) {
            if (sv.lead[n].count && !lead) lead = &sv.lead[n];
            if (sv.bare[n].count && !bare) bare = &sv.bare[n];
            if (sv.lead[n].count || sv.bare[n].count) ++lengths;
        }
        if (lead && bare && lengths > 1) {
            const survey::seen& a = lead->line < bare->line ? *lead : *bare;
            const survey::seen& b = lead->line < bare->line ? *bare : *lead;
            throw failure("the numbers fit no reading: written with and without leading zeros, of varying length "
                          "(line " + std::to_string(a.line) + ": " + a.text + "; line " + std::to_string(b.line) +
                          ": " + b.text + "): give --zeros lz or --zeros tz");
        }
        rd.lz = lead != nullptr;
        zeros_told = lead || bare;
    }
    bool format_matters = sv.plain > 0 && s.int_digits < 0 && !sv.format_stated;
    if (!units_told && !zeros_told && !format_told) return rd;
    std::vector<std::string> missing, from;
    if (units_told) missing.push_back("units");
    if (zeros_told) missing.push_back("zero suppression");
    if (format_matters) missing.push_back("format");
    if (units_told && !units_assumed) from.push_back("the tool sizes");
    if (zeros_told || format_matters) from.push_back("the numbers");
    auto join = [](const std::vector<std::string>& v) {
        std::string t;
        for (size_t k = 0; k < v.size(); ++k) t += (k == 0 ? "" : k + 1 == v.size() ? " and " : ", ") + v[k];
        return t;
    };
    std::string text = join(missing) + " not given: read as " + unit_name(rd.u);
    if (format_matters) text += " " + std::to_string(rd.ip) + "." + std::to_string(rd.dp);
    if (zeros_told) text += rd.lz ? ", trailing zeros omitted" : ", leading zeros omitted";
    if (!from.empty()) text += ", from " + join(from);
    if (units_assumed) text += " (no tool sizes: inch assumed)";
    d.warn(text, 0, "");
    return rd;
}

}  // namespace

void convert_excellon(const settings& s, diag& d, summary& sum, plot_writer& w) {
    work_meter meter(source(s.input).size());
    survey sv;
    {
        bool was = d.muted;
        d.muted = true;
        summary scratch;
        reader r(s, d, scratch, w, meter, pass::survey, reading{}, &sv);
        r.read();
        d.muted = was;
    }
    reading rd = decide(s, sv, d);
    {
        bool was = d.muted;
        d.muted = true;
        summary scratch;
        reader r(s, d, scratch, w, meter, pass::count, rd, nullptr);
        r.read();
        d.muted = was;
    }
    reader r(s, d, sum, w, meter, pass::write, rd, nullptr);
    r.read();
    char buf[160];
    std::snprintf(buf, sizeof buf, "Excellon, %s, format %d.%d, %s, %s", unit_name(r.u), r.ip, r.dp,
                  r.lz ? "LZ (leading zeros written)" : "TZ (trailing zeros written)",
                  r.incremental ? "incremental" : "absolute");
    sum.format = buf;
    sum.drill = true;
    uint64_t holes = 0;
    for (const auto& t : sum.tools) holes += t.second.holes;
    if (holes == 0) d.warn("the file holds no holes: its drill layer is empty", 0, "");
}

}  // namespace plotprep
