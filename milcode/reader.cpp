#include "milcode/reader.h"

#include <cerrno>
#include <cstring>

namespace milcode {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Numbers this long stay exact in a double and cannot overflow a
// difference or a conversion from inches; no writer comes near.
constexpr int max_digits = 15;

// Drops the blanks and the CR of a line end.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || blank(s.back()))) s.remove_suffix(1);
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    return s;
}

// A decimal number of today's G-code: its digits as a whole number and the
// count of digits after the point.
struct decimal {
    int64_t mantissa = 0;
    int frac = 0;
    bool point = false;
    double value() const {
        double v = static_cast<double>(mantissa);
        for (int i = 0; i < frac; ++i) v /= 10;
        return v;
    }
    // The value in 0.01 mm, `per_unit` hundredths of a mm to one unit (100
    // for mm, 2540 for inches), to the nearest, halves away from zero.
    int64_t hundredths(int64_t per_unit) const {
        __int128 num = static_cast<__int128>(mantissa) * per_unit;
        __int128 den = 1;
        for (int i = 0; i < frac; ++i) den *= 10;
        __int128 q = num / den, r = num % den;
        if (2 * (r < 0 ? -r : r) >= den) q += num < 0 ? -1 : 1;
        return static_cast<int64_t>(q);
    }
};

// Reads [+-]digits[.digits] or [+-].digits at s[i]; false when there is no
// such number or it is too long.
bool read_decimal(std::string_view s, size_t& i, decimal& d) {
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int digits = 0;
    d = {};
    while (i < s.size() && (digit(s[i]) || (s[i] == '.' && !d.point))) {
        if (s[i] == '.') {
            d.point = true;
            ++i;
            continue;
        }
        if (++digits > max_digits) return false;
        d.mantissa = d.mantissa * 10 + (s[i++] - '0');
        if (d.point) ++d.frac;
    }
    if (digits == 0) return false;
    if (negative) d.mantissa = -d.mantissa;
    return true;
}

}  // namespace

reader::reader(std::FILE* f, bool native_only, uint64_t limit)
    : f_(f), block_(1 << 16), limit_(limit), native_only_(native_only) {}

bool reader::next_line(std::string_view& line) {
    line_.clear();
    bool any = false;
    for (;;) {
        if (pos_ == fill_) {
            pos_ = 0;
            fill_ = std::fread(block_.data(), 1, block_.size(), f_);
            if (fill_ == 0) {
                if (std::ferror(f_)) {
                    end_ = read_end::read_error;
                    error_ = errno ? errno : EIO;
                    return false;
                }
                end_ = read_end::done;
                break;
            }
            bytes_ += fill_;
            if (bytes_ > limit_) {
                end_ = read_end::too_large;
                return false;
            }
        }
        const char* start = block_.data() + pos_;
        size_t avail = fill_ - pos_;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
        size_t take = nl ? static_cast<size_t>(nl - start) : avail;
        bool eof = false;
        if (const void* z = std::memchr(start, 0x1A, take)) {
            take = static_cast<size_t>(static_cast<const char*>(z) - start);
            eof = true;
            nl = nullptr;
        }
        if (line_.size() + take > max_line) {
            ++line_no_;
            end_ = read_end::line_too_long;
            return false;
        }
        line_.append(start, take);
        any = any || take > 0 || nl;
        pos_ += take + (nl ? 1 : 0);
        if (eof) {
            end_ = read_end::done;
            break;
        }
        if (nl) break;
    }
    if (!any) return false;
    ++line_no_;
    line = line_;
    return true;
}

bool reader::native_line(std::string_view s, event& e) {
    bool seen[26] = {};
    int64_t value[26] = {};
    size_t i = 0;
    while (i < s.size()) {
        char letter = s[i++];
        if (letter != 'G' && letter != 'X' && letter != 'Y' && letter != 'Z' && letter != 'F') return false;
        int k = letter - 'A';
        if (seen[k]) return false;
        seen[k] = true;
        size_t digits_at = i;
        bool negative = false;
        if (letter != 'G' && i < s.size() && (s[i] == '-' || s[i] == '+')) {
            negative = s[i++] == '-';
            digits_at = i;
        }
        int64_t v = 0;
        while (i < s.size() && digit(s[i])) {
            if (static_cast<int>(i - digits_at) >= max_digits) return false;
            v = v * 10 + (s[i++] - '0');
        }
        if (i == digits_at) return false;
        if (letter == 'G') {
            std::string_view g = s.substr(digits_at, i - digits_at);
            if (g != "0" && g != "00" && g != "1" && g != "01" && g != "29") return false;
        }
        // A word ends at a blank or at the next word's letter ("G00X5").
        if (i < s.size() && !blank(s[i]) && !(s[i] >= 'A' && s[i] <= 'Z')) return false;
        value[k] = negative ? -v : v;
        while (i < s.size() && blank(s[i])) ++i;
    }

    constexpr int G = 'G' - 'A', X = 'X' - 'A', Y = 'Y' - 'A', Z = 'Z' - 'A', F = 'F' - 'A';
    if (seen[F]) rate_ = static_cast<double>(value[F]) * 0.6;  // 0.01 mm/s
    if (seen[G] && value[G] != 29) feed_mode_ = value[G] == 1;
    if (!seen[X] && !seen[Y] && !seen[Z]) return true;

    uint8_t axes = static_cast<uint8_t>((seen[X] ? axis_x : 0) | (seen[Y] ? axis_y : 0) | (seen[Z] ? axis_z : 0));
    queue_move(e, {value[X], value[Y], value[Z]}, axes);
    return true;
}

// Reads a line of today's G-code; with `commit` false only tells whether it
// can be read. The state changes only when the whole line is read.
bool reader::today_line(std::string_view s, event& e, bool commit) {
    if (s == "%") return true;  // the tape marks around a program
    enum { X, Y, Z, F, S, P, N, letters };
    bool seen[letters] = {};
    decimal value[letters];
    int motion = -1;  // 0 or 1
    bool dwell = false, units_set = false, inches = inches_;
    int spindle = -1;  // 3 or 5
    bool ends = false, plane = false, distance = false, feed_mode = false;

    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (blank(c)) {
            ++i;
            continue;
        }
        if (c == ';') break;
        if (c == '(') {
            size_t close = s.find(')', i);
            if (close == std::string_view::npos) return false;
            i = close + 1;
            continue;
        }
        char letter = upper(c);
        ++i;
        while (i < s.size() && blank(s[i])) ++i;
        decimal d;
        if (!read_decimal(s, i, d)) return false;
        if (letter == 'G' || letter == 'M') {
            if (d.point || d.mantissa < 0) return false;
            int64_t n = d.mantissa;
            if (letter == 'G') {
                if (n == 0 || n == 1) {
                    if (motion >= 0 || dwell) return false;
                    motion = static_cast<int>(n);
                } else if (n == 4) {
                    if (dwell || motion >= 0) return false;
                    dwell = true;
                } else if (n == 17) {
                    if (plane) return false;
                    plane = true;
                } else if (n == 20 || n == 21) {
                    if (units_set) return false;
                    units_set = true;
                    inches = n == 20;
                } else if (n == 90) {
                    if (distance) return false;
                    distance = true;
                } else if (n == 94) {
                    if (feed_mode) return false;
                    feed_mode = true;
                } else {
                    return false;
                }
            } else if (n == 3 || n == 5) {
                if (spindle >= 0) return false;
                spindle = static_cast<int>(n);
            } else if (n == 2 || n == 30) {
                if (ends) return false;
                ends = true;
            } else {
                return false;
            }
            continue;
        }
        const char* at = std::strchr("XYZFSPN", letter);
        if (!at || letter == '\0') return false;
        int k = static_cast<int>(at - "XYZFSPN");
        if (seen[k]) return false;
        seen[k] = true;
        value[k] = d;
    }
    bool axes = seen[X] || seen[Y] || seen[Z];
    if (dwell && (axes || !seen[P] || value[P].mantissa < 0)) return false;
    if (seen[P] && !dwell) return false;
    if (seen[F] && value[F].mantissa < 0) return false;
    if (seen[S] && value[S].mantissa < 0) return false;
    if (!commit) return true;

    // In the order a controller runs a line: feed, speed, spindle, dwell,
    // units, motion, end.
    int64_t per_unit = inches ? 2540 : 100;
    if (seen[F]) rate_ = value[F].value() * (inches ? 25.4 : 1.0);
    bool spindle_event = spindle >= 0;
    if (seen[S]) {
        double rpm = value[S].value();
        if (rpm != spindle_rpm_ && spindle < 0 && spindle_on_) spindle_event = true;
        spindle_rpm_ = rpm;
    }
    if (spindle >= 0) spindle_on_ = spindle == 3;
    if (spindle_event) {
        e.kind = event::spindle;
        e.rpm = spindle_on_ ? spindle_rpm_ : 0;
        queue_[queued_++] = e;
    }
    if (dwell) {
        e.kind = event::dwell;
        e.seconds = value[P].value();
        queue_[queued_++] = e;
    }
    inches_ = inches;
    if (motion >= 0) feed_mode_ = motion == 1;
    if (axes) {
        uint8_t given =
            static_cast<uint8_t>((seen[X] ? axis_x : 0) | (seen[Y] ? axis_y : 0) | (seen[Z] ? axis_z : 0));
        queue_move(e, {value[X].hundredths(per_unit), value[Y].hundredths(per_unit), value[Z].hundredths(per_unit)},
                   given);
    }
    if (ends) ending_ = true;
    return true;
}

move make_move(const position& from, const position& to, uint8_t axes, bool feed, double rate) {
    move mv;
    mv.from = from;
    mv.to = from;
    if (axes & axis_x) mv.to.x = to.x;
    if (axes & axis_y) mv.to.y = to.y;
    if (axes & axis_z) mv.to.z = to.z;
    mv.feed = feed;
    mv.plunge = !mv.moves_xy() && mv.to.z < 0 && mv.to.z < mv.from.z;
    mv.axes = axes;
    mv.rate = rate;
    return mv;
}

void reader::queue_move(event& e, const position& to, uint8_t axes) {
    e.mv = make_move(at_, to, axes, feed_mode_, rate_);
    at_ = e.mv.to;
    e.kind = event::move;
    queue_[queued_++] = e;
}

bool reader::next(event& e) {
    for (;;) {
        if (taken_ < queued_) {
            e = queue_[taken_++];
            return true;
        }
        queued_ = taken_ = 0;
        if (ending_) end_ = read_end::done;
        if (end_ != read_end::more) return false;
        std::string_view raw;
        if (!next_line(raw)) return false;
        std::string_view s = trimmed(raw);
        if (s.empty()) continue;
        e = {};
        e.line = line_no_;
        bool ok;
        if (!decided_) {
            ok = native_line(s, e);
            if (ok) {
                decided_ = true;
            } else if (!native_only_ && today_line(s, e, false)) {
                decided_ = true;
                dialect_ = dialect::today;
                ok = today_line(s, e, true);
            }
        } else {
            ok = dialect_ == dialect::native ? native_line(s, e) : today_line(s, e, true);
        }
        if (!ok) {
            e.kind = event::bad;
            e.text = raw;
            queue_[queued_++] = e;
        }
    }
}

std::string shown_line(std::string_view text) {
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string shown;
    for (char c : text.substr(0, 60)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (text.size() > 60) shown += "...";
    return shown;
}

std::string end_message(const reader& r, const std::string& file) {
    switch (r.end()) {
    case read_end::read_error: return "cannot read " + file + ": " + std::strerror(r.error());
    case read_end::line_too_long:
        return "cannot read " + file + ": line " + std::to_string(r.line()) + " is longer than " +
               std::to_string(reader::max_line) + " bytes";
    case read_end::too_large:
        return "cannot read " + file + ": it is larger than " + std::to_string(reader::max_bytes >> 20) +
               " MB";
    default: return {};
    }
}

}  // namespace milcode
