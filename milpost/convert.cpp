#include "milpost/convert.h"

#include <vector>

#include "milcode/reader.h"
#include "milpost/messages.h"

namespace milpost {

namespace {

constexpr size_t max_line = 79;  // GRBL's line buffer holds 79 and the line end

// Lift height when the source never lifts: 2 mm.
constexpr int64_t default_lift = 200;
// Moves held while looking for the first lift; a source that has not
// lifted by then gets the default height.
constexpr size_t max_held = 1 << 16;

char* put_fixed(char* p, int64_t v, int decimals) {
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (v < 0) *p++ = '-';
    uint64_t scale = decimals == 2 ? 100 : 1000;
    uint64_t whole = u / scale, frac = u % scale;
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole);
    while (n) *p++ = digits[--n];
    if (frac) {
        *p++ = '.';
        for (uint64_t d = scale / 10; d && frac; d /= 10) {
            *p++ = static_cast<char>('0' + frac / d);
            frac %= d;
        }
    }
    return p;
}

const char* end_word(dialect d) { return d == dialect::linuxcnc ? "M2" : "M30"; }

class writer {
public:
    writer(dialect d, std::FILE* out, milcode::summary& sum)
        : out_(out), sum_(sum), eol_(d == dialect::mach3 ? "\r\n" : "\n") {}

    void text(const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fputs(eol_, out_);
    }

    // One move line: the G word, the axes given, the feed when it changes.
    void move(bool feed, const milcode::position& to, uint8_t axes, int64_t rate) {
        char b[128];
        char* p = b;
        *p++ = 'G';
        *p++ = feed ? '1' : '0';
        if (axes & milcode::axis_x) p = put_hundredths(put_word(p, 'X'), to.x);
        if (axes & milcode::axis_y) p = put_hundredths(put_word(p, 'Y'), to.y);
        if (axes & milcode::axis_z) p = put_hundredths(put_word(p, 'Z'), to.z);
        if (feed && rate != written_feed_) {
            p = put_thousandths(put_word(p, 'F'), rate);
            written_feed_ = rate;
        }
        for (const char* e = eol_; *e;) *p++ = *e++;
        std::fwrite(b, 1, static_cast<size_t>(p - b), out_);

        milcode::move mv = milcode::make_move(at_, to, axes, feed, static_cast<double>(rate) / 1000.0);
        at_ = mv.to;
        sum_.on_move(mv);
    }

    const milcode::position& at() const { return at_; }
    milcode::summary& summary() { return sum_; }

private:
    static char* put_word(char* p, char letter) {
        *p++ = ' ';
        *p++ = letter;
        return p;
    }

    std::FILE* out_;
    milcode::summary& sum_;
    const char* eol_;
    milcode::position at_;  // the machine starts at the origin, as the reader's tool does
    int64_t written_feed_ = -1;
};

class conversion {
public:
    conversion(const std::string& source, const settings& s, std::FILE* out, milcode::summary& sum)
        : source_(source), s_(s), w_(s.dialect, out, sum) {}

    outcome run(std::FILE* in) {
        w_.text(source_comment(source_, s_.dialect));
        w_.text("G21 G90 G94 G17");
        if (s_.dialect == dialect::mach3) w_.text("(Mach3: the setting G4 P in milliseconds must be off)");
        milcode::reader rd(in, true);
        milcode::event e;
        while (rd.next(e)) {
            if (e.kind == milcode::event::bad)
                return fail(msg::bad_line, {source_, std::to_string(e.line), milcode::shown_line(e.text)});
            if (e.kind != milcode::event::move) continue;
            if (!started_) {
                if (lift_ < 0 && e.mv.to.z > e.mv.from.z && e.mv.to.z > 0) lift_ = e.mv.to.z;
                held_.push_back(e.mv);
                if (lift_ < 0 && held_.size() < max_held) continue;
                start();
                for (const auto& mv : held_)
                    if (!put(mv)) return result_;
                held_.clear();
                held_.shrink_to_fit();
                continue;
            }
            if (!put(e.mv)) return result_;
        }
        if (rd.end() != milcode::read_end::done) return fail(msg::unreadable, {milcode::end_message(rd, source_)});
        if (!started_) {
            start();
            for (const auto& mv : held_)
                if (!put(mv)) return result_;
        }
        if (s_.feed == 0 && !check_feed(rd.feed())) return result_;
        if (s_.spindle) {
            w_.text("M5");
            w_.summary().time.stop();
        }
        w_.text(end_word(s_.dialect));
        w_.summary().time.stop();
        return check_area();
    }

private:
    outcome fail(const plat::message& m, std::initializer_list<std::string_view> args) {
        result_ = {m.status, plat::format(m, args)};
        return result_;
    }

    // The lift before the first source move, and the spindle.
    void start() {
        started_ = true;
        w_.move(false, {0, 0, lift_ < 0 ? default_lift : lift_}, milcode::axis_z, 0);
        if (s_.spindle) {
            w_.text("M3 S" + thousandths_text(s_.spindle));
            w_.summary().time.stop();
            if (s_.dwell) {
                w_.text("G4 P" + thousandths_text(s_.dwell));
                w_.summary().time.dwell(static_cast<double>(s_.dwell) / 1000.0);
            }
        }
    }

    bool check_feed(double rate) {
        if (rate < 0) {
            fail(msg::feed_negative, {source_, thousandths_text(-static_cast<int64_t>(-rate * 1000 + 0.5))});
            return false;
        }
        if (!(rate > 0)) {
            fail(msg::no_feed, {source_});
            return false;
        }
        if (rate * 1000 > static_cast<double>(max_feed)) {
            fail(msg::feed_too_fast, {source_, thousandths_text(static_cast<int64_t>(rate * 1000 + 0.5))});
            return false;
        }
        return true;
    }

    // A source move, from where the machine is: after the first lift that
    // may differ from where the source's reading assumes the tool.
    bool put(const milcode::move& mv) {
        milcode::move at_machine = milcode::make_move(w_.at(), mv.to, mv.axes, mv.feed, mv.rate);
        const milcode::position &from = at_machine.from, &to = at_machine.to;
        bool down = !at_machine.moves_xy() && to.z < from.z;
        if (!mv.feed && s_.approach && down && to.z < s_.approach) {
            // A rapid down that ends near or in the work: rapid only to the
            // approach height (when it starts above it), then the plunge feed.
            if (from.z > s_.approach) w_.move(false, {to.x, to.y, s_.approach}, milcode::axis_z, 0);
            return put_feed(to, milcode::axis_z, mv.rate, true);
        }
        if (!mv.feed) {
            w_.move(false, to, mv.axes, 0);
            return true;
        }
        return put_feed(to, mv.axes, mv.rate, down);
    }

    bool put_feed(const milcode::position& to, uint8_t axes, double source_rate, bool down) {
        int64_t cut = s_.feed;
        if (!cut) {
            if (!check_feed(source_rate)) return false;
            cut = static_cast<int64_t>(source_rate * 1000 + 0.5);
        }
        w_.move(true, to, axes, down && s_.plunge ? s_.plunge : cut);
        return true;
    }

    outcome check_area() {
        if (!s_.area_w && !s_.area_h) return result_;
        const auto& sum = w_.summary();
        int64_t w = (sum.xmax - sum.xmin) * 10, h = (sum.ymax - sum.ymin) * 10;
        if (w <= s_.area_w && h <= s_.area_h) return result_;
        auto t = [](int64_t hundredths) { return thousandths_text(hundredths * 10); };
        return fail(msg::outside_area, {source_, thousandths_text(w), thousandths_text(h), t(sum.xmin), t(sum.xmax),
                                        t(sum.ymin), t(sum.ymax), thousandths_text(s_.area_w),
                                        thousandths_text(s_.area_h)});
    }

    const std::string& source_;
    const settings& s_;
    writer w_;
    outcome result_;
    bool started_ = false;
    int64_t lift_ = -1;
    std::vector<milcode::move> held_;
};

}  // namespace

char* put_hundredths(char* p, int64_t v) { return put_fixed(p, v, 2); }
char* put_thousandths(char* p, int64_t v) { return put_fixed(p, v, 3); }

std::string thousandths_text(int64_t v) {
    char b[32];
    return std::string(b, put_thousandths(b, v));
}

std::string source_comment(const std::string& name, dialect d) {
    const char* to = d == dialect::grbl ? "GRBL" : d == dialect::linuxcnc ? "LinuxCNC" : "Mach3";
    std::string clean;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        clean += (c == '(' || c == ')' || c == ';' || u < 0x20 || u > 0x7E) ? '_' : c;
    }
    // The fixed words come first: a comment that begins with a word such as
    // "LOGOPEN," "PRINT," or "MSG," is a command to LinuxCNC or GRBL, and a
    // file name must never give one.
    std::string head = std::string("(milpost for ") + to + ": ";
    size_t room = max_line - head.size() - 1;
    if (clean.size() > room) clean = "..." + clean.substr(clean.size() - (room - 3));  // the file's own name is at the end
    return head + clean + ")";
}

outcome convert(std::FILE* in, const std::string& source, const settings& s, std::FILE* out,
                milcode::summary& sum) {
    conversion c(source, s, out, sum);
    return c.run(in);
}

}  // namespace milpost
