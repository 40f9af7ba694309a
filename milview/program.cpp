#include "milview/program.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace milview {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Coordinates this long stay exact in a double and cannot overflow a
// difference; the writers never come near.
constexpr int max_digits = 15;

}  // namespace

line_kind parse_line(std::string_view s, machine& m, move& out) {
    while (!s.empty() && (s.back() == '\r' || blank(s.back()))) s.remove_suffix(1);
    size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    if (i == s.size()) return line_kind::blank;

    bool seen[26] = {};
    int64_t value[26] = {};
    while (i < s.size()) {
        char letter = s[i++];
        if (letter != 'G' && letter != 'X' && letter != 'Y' && letter != 'Z' && letter != 'F')
            return line_kind::bad;
        int k = letter - 'A';
        if (seen[k]) return line_kind::bad;
        seen[k] = true;
        bool negative = false;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
            if (letter == 'G') return line_kind::bad;
            negative = s[i++] == '-';
        }
        int digits = 0;
        int64_t v = 0;
        while (i < s.size() && digit(s[i])) {
            if (++digits > max_digits) return line_kind::bad;
            v = v * 10 + (s[i++] - '0');
        }
        if (digits == 0) return line_kind::bad;
        // A word ends at a blank or at the next word's letter ("G00X5").
        if (i < s.size() && !blank(s[i]) && !(s[i] >= 'A' && s[i] <= 'Z')) return line_kind::bad;
        value[k] = negative ? -v : v;
        while (i < s.size() && blank(s[i])) ++i;
    }

    bool has_g = seen['G' - 'A'];
    int64_t g = value['G' - 'A'];
    bool x = seen['X' - 'A'], y = seen['Y' - 'A'], z = seen['Z' - 'A'];
    if (has_g && g != 0 && g != 1 && g != 29) return line_kind::bad;
    // G29 starts the program; what it would do with coordinates is unknown.
    if (has_g && g == 29 && (x || y || z)) return line_kind::bad;

    if (has_g && g != 29) m.feed = g == 1;
    if (!x && !y && !z) return line_kind::other;

    out.from = m.at;
    if (x) m.at.x = value['X' - 'A'];
    if (y) m.at.y = value['Y' - 'A'];
    if (z) m.at.z = value['Z' - 'A'];
    out.to = m.at;
    out.feed = m.feed;
    out.plunge = !out.moves_xy() && out.to.z < 0 && out.to.z < out.from.z;
    return line_kind::move;
}

bool line_reader::next(std::string_view& line, bool& too_long) {
    line_.clear();
    too_long = false;
    bool any = false;
    while (!ended_) {
        if (pos_ == end_) {
            pos_ = 0;
            end_ = std::fread(block_.data(), 1, block_.size(), f_);
            if (end_ == 0) {
                ended_ = true;
                failed_ = std::ferror(f_) != 0;
                break;
            }
        }
        const char* start = block_.data() + pos_;
        size_t avail = end_ - pos_;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
        size_t take = nl ? static_cast<size_t>(nl - start) : avail;
        if (const void* eof = std::memchr(start, 0x1A, take)) {
            take = static_cast<size_t>(static_cast<const char*>(eof) - start);
            ended_ = true;
            nl = nullptr;
        }
        size_t room = max_line - line_.size();
        if (take > room) too_long = true;
        line_.append(start, take < room ? take : room);
        any = any || take > 0 || nl;
        pos_ += take + (nl ? 1 : 0);
        if (nl) break;
    }
    if (!any) return false;
    line = line_;
    return true;
}

void summary::on_move(const move& mv) {
    if (mv.plunge)
        ++plunge;
    else if (mv.feed)
        ++feed;
    else
        ++rapid;
    if (mv.moves_xy()) {
        double dx = static_cast<double>(mv.to.x - mv.from.x);
        double dy = static_cast<double>(mv.to.y - mv.from.y);
        double len = std::sqrt(dx * dx + dy * dy);
        (mv.cuts() ? cut : travel) += len;
    }
    if (mv.to.x < xmin) xmin = mv.to.x;
    if (mv.to.x > xmax) xmax = mv.to.x;
    if (mv.to.y < ymin) ymin = mv.to.y;
    if (mv.to.y > ymax) ymax = mv.to.y;
    if (mv.to.z < 0) depths.insert(mv.to.z);
}

std::string summary::text() const {
    auto mm = [](double v) { return v / 100.0; };
    std::string s;
    char b[256];
    std::snprintf(b, sizeof b, "moves: %llu rapid, %llu feed, %llu plunge\n",
                  static_cast<unsigned long long>(rapid), static_cast<unsigned long long>(feed),
                  static_cast<unsigned long long>(plunge));
    s += b;
    std::snprintf(b, sizeof b, "cut length: %.2f mm\n", mm(cut));
    s += b;
    std::snprintf(b, sizeof b, "travel length: %.2f mm\n", mm(travel));
    s += b;
    std::snprintf(b, sizeof b, "extent: X %.2f..%.2f mm, Y %.2f..%.2f mm\n",
                  mm(static_cast<double>(xmin)), mm(static_cast<double>(xmax)),
                  mm(static_cast<double>(ymin)), mm(static_cast<double>(ymax)));
    s += b;
    s += "depths: ";
    bool first = true;
    for (int64_t z : depths) {  // ascending Z: the deepest first
        std::snprintf(b, sizeof b, first ? "%.2f" : " %.2f", mm(static_cast<double>(-z)));
        s += b;
        first = false;
    }
    s += "\n";
    return s;
}

}  // namespace milview
