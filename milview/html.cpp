// The page is the template page.html with the style, the script and the
// program filled in. The program travels as two base64 blocks: the moves,
// each a header byte and zigzag varints of what changed, and the text of
// the lines as read, so that the page shows each move's line without a
// reader of its own.
#include "milview/html.h"

#include <charconv>
#include <string>

#include "milview/page_assets.h"

namespace milview {

namespace {

// Writes base64 as bytes arrive, 76 characters a line.
class base64_out {
public:
    explicit base64_out(std::FILE* f) : f_(f) {}
    void put(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            held_[held_n_++] = p[i];
            if (held_n_ == 3) emit(3);
        }
    }
    void finish() {
        if (held_n_) emit(held_n_);
        if (line_) line_out();
    }

private:
    void emit(int n) {
        static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        uint32_t v = uint32_t{held_[0]} << 16 | uint32_t{n > 1 ? held_[1] : uint8_t{0}} << 8 |
                     (n > 2 ? held_[2] : uint8_t{0});
        char* o = buf_ + line_;
        o[0] = digits[v >> 18 & 63];
        o[1] = digits[v >> 12 & 63];
        o[2] = n > 1 ? digits[v >> 6 & 63] : '=';
        o[3] = n > 2 ? digits[v & 63] : '=';
        line_ += 4;
        held_n_ = 0;
        if (line_ == 76) line_out();
    }
    void line_out() {
        buf_[line_++] = '\n';
        std::fwrite(buf_, 1, line_, f_);
        line_ = 0;
    }
    std::FILE* f_;
    uint8_t held_[3] = {};
    int held_n_ = 0;
    char buf_[80];
    size_t line_ = 0;
};

// One move: a header byte, then what it needs.
enum move_bits : uint8_t {
    kind_rapid = 0,  // bits 0-1: the kind of move
    kind_feed = 1,
    kind_plunge = 2,
    has_dx = 1 << 2,    // zigzag varint of the X change follows
    has_dy = 1 << 3,    // ... of Y
    has_dz = 1 << 4,    // ... of Z
    line_skip = 1 << 5  // varint of the line number change follows; without it the next line
};

class move_encoder {
public:
    explicit move_encoder(base64_out& o) : o_(o) {}
    void on_move(uint64_t line, const move& mv) {
        uint8_t rec[1 + 4 * 10];
        size_t n = 1;
        uint8_t h = mv.plunge ? kind_plunge : mv.feed ? kind_feed : kind_rapid;
        int64_t dx = mv.to.x - mv.from.x, dy = mv.to.y - mv.from.y, dz = mv.to.z - mv.from.z;
        if (dx) h |= has_dx, n += zigzag(dx, rec + n);
        if (dy) h |= has_dy, n += zigzag(dy, rec + n);
        if (dz) h |= has_dz, n += zigzag(dz, rec + n);
        if (line != line_ + 1) h |= line_skip, n += varint(line - line_, rec + n);
        rec[0] = h;
        line_ = line;
        o_.put(rec, n);
    }

private:
    static size_t varint(uint64_t v, uint8_t* o) {
        size_t n = 0;
        while (v >= 0x80) o[n++] = static_cast<uint8_t>(v | 0x80), v >>= 7;
        o[n++] = static_cast<uint8_t>(v);
        return n;
    }
    static size_t zigzag(int64_t v, uint8_t* o) {
        return varint(v < 0 ? ~(static_cast<uint64_t>(v) << 1) : static_cast<uint64_t>(v) << 1, o);
    }
    base64_out& o_;
    uint64_t line_ = 0;
};

// Each line of the program as the reader gives it, the lines joined by
// line feeds. Moves are taken from the same lines, so their numbers agree.
template <class Each>
bool each_line(std::FILE* in, Each each) {
    std::rewind(in);
    machine m;
    move mv;
    line_reader lines(in);
    std::string_view line;
    bool too_long = false;
    uint64_t number = 0;
    while (lines.next(line, too_long)) {
        ++number;
        bool moved = !too_long && parse_line(line, m, mv) == line_kind::move;
        each(number, line, moved ? &mv : nullptr);
    }
    return !lines.failed();
}

std::string escaped(std::string_view s, bool keep_lines) {
    std::string r;
    for (char c : s) {
        switch (c) {
        case '\n': r += keep_lines ? '\n' : '?'; break;
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        default:
            // Keeps the page valid UTF-8 whatever bytes a name holds.
            r += static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F ? '?' : c;
        }
    }
    return r;
}

void number(std::string& o, double v) {
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v);
    o.append(b, r.ptr);
}

// What the script needs besides the moves, as JSON.
std::string facts(const summary& s, const drawing_style& style) {
    std::string o = "{\"unitsPerMm\":100,\"moves\":";
    number(o, static_cast<double>(s.rapid + s.feed + s.plunge));
    o += ",\"extent\":[";
    for (int64_t v : {s.xmin, s.ymin, s.xmax, s.ymax}) {
        number(o, static_cast<double>(v));
        o += v == s.ymax ? "" : ",";
    }
    o += "],\"depths\":[";
    bool first = true;
    for (int64_t z : s.depths) {
        if (!first) o += ',';
        number(o, static_cast<double>(z));
        first = false;
    }
    o += "],\"tool\":";
    number(o, style.tool);
    o += ",\"plungeWidth\":";
    number(o, style.plunge_width);
    o += "}";
    return o;
}

void put(std::FILE* out, std::string_view s) { std::fwrite(s.data(), 1, s.size(), out); }

}  // namespace

draw_status write_html(std::FILE* in, const summary& s, const drawing_style& style, std::string_view title,
                       std::string_view summary_text, std::FILE* out) {
    bool read_ok = true;
    // The template's markers: {{name}}.
    std::string_view t = page::page_html;
    for (size_t at; (at = t.find("{{")) != std::string_view::npos;) {
        size_t end = t.find("}}", at);
        if (end == std::string_view::npos) break;
        put(out, t.substr(0, at));
        std::string_view name = t.substr(at + 2, end - at - 2);
        t.remove_prefix(end + 2);
        if (name == "title") {
            put(out, escaped(title, false));
        } else if (name == "style") {
            put(out, page::page_css);
        } else if (name == "summary") {
            put(out, escaped(summary_text, true));
        } else if (name == "facts") {
            put(out, facts(s, style));
        } else if (name == "moves") {
            base64_out b(out);
            move_encoder e(b);
            read_ok = each_line(in, [&](uint64_t n, std::string_view, const move* mv) {
                          if (mv) e.on_move(n, *mv);
                      }) && read_ok;
            b.finish();
        } else if (name == "text") {
            base64_out b(out);
            bool first = true;
            read_ok = each_line(in, [&](uint64_t, std::string_view line, const move*) {
                          if (!first) b.put(reinterpret_cast<const uint8_t*>("\n"), 1);
                          while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                          b.put(reinterpret_cast<const uint8_t*>(line.data()), line.size());
                          first = false;
                      }) && read_ok;
            b.finish();
        } else if (name == "script") {
            put(out, page::page_js);
        }
    }
    put(out, t);
    if (!read_ok) return draw_status::read_failed;
    return std::ferror(out) ? draw_status::write_failed : draw_status::ok;
}

}  // namespace milview
