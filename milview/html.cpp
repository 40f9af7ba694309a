// The page is the template page.html with the style, the script and the
// program filled in. The program travels twice: its moves in base64, each a
// header byte and zigzag varints of what changed, and the text of its lines
// as read, so that the page shows each move's line without a reader of its
// own. At most about 1.9 bytes of moves and 1 of text a byte of program.
#include "milview/html.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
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

size_t varint(uint64_t v, uint8_t* o) {
    size_t n = 0;
    while (v >= 0x80) o[n++] = static_cast<uint8_t>(v | 0x80), v >>= 7;
    o[n++] = static_cast<uint8_t>(v);
    return n;
}

size_t zigzag(int64_t v, uint8_t* o) {
    return varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63), o);
}

// Copies what `in` holds from `f` (from where it is) into `out`, in blocks.
template <class Out>
bool copy_blocks(std::FILE* f, Out out) {
    std::vector<uint8_t> block(1 << 16);
    for (;;) {
        size_t n = std::fread(block.data(), 1, block.size(), f);
        if (n == 0) return !std::ferror(f);
        if (!out(block.data(), n)) return false;
    }
}

// The summary's lines, each as HTML text.
std::string html_lines(std::string_view s) {
    std::string r;
    for (size_t nl; (nl = s.find('\n')) != std::string_view::npos; s.remove_prefix(nl + 1))
        r += xml_text(s.substr(0, nl)) + '\n';
    return r + xml_text(s);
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
    const int64_t corners[] = {s.xmin, s.ymin, s.xmax, s.ymax};
    for (int i = 0; i < 4; ++i) {
        if (i) o += ',';
        number(o, static_cast<double>(corners[i]));
    }
    o += "],\"depths\":[";
    bool first = true;
    for (const auto& d : s.depths) {
        if (!first) o += ',';
        number(o, static_cast<double>(d.first));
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

// The program's lines as the reader splits them (up to a byte 0x1A, line
// ends as line feeds alone), as the text of a script element: printable
// ASCII as it is, "~~" for '~', "~l" for '<' (so that no "</script" can
// end the element), "~" and two hex digits for any other byte but the line
// feed and the tab. G-code is ASCII, so the lines cost little more than
// their own bytes.
bool write_text(const page_source& text, std::FILE* out) {
    static const char hex[] = "0123456789ABCDEF";
    bool ended = false, cr = false;  // a CR held back: dropped before a line feed
    std::string kept;
    auto keep = [&](uint8_t c) {
        if (c == '~') {
            kept += "~~";
        } else if (c == '<') {
            kept += "~l";
        } else if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t') {
            kept += static_cast<char>(c);
        } else {
            kept += '~';
            kept += hex[c >> 4];
            kept += hex[c & 15];
        }
    };
    bool ok = text.rewind() && copy_blocks(text.program(), [&](const uint8_t* p, size_t n) {
                  kept.clear();
                  for (size_t i = 0; i < n && !ended; ++i) {
                      if (p[i] == 0x1A) {
                          ended = true;
                          break;
                      }
                      if (cr && p[i] != '\n') keep('\r');
                      cr = p[i] == '\r';
                      if (!cr) keep(p[i]);
                  }
                  put(out, kept);
                  return true;
              });
    return ok;
}

}  // namespace

page_source::~page_source() {
    if (copy_) std::fclose(copy_);
}

bool page_source::open(std::FILE* in) {
    struct stat st {};
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && (start_ = ftello(in)) >= 0) {
        if (static_cast<uint64_t>(st.st_size - start_) > page_max_bytes) {
            too_large_ = true;
            return false;
        }
        f_ = in;
        return true;
    }
    start_ = 0;
    if (!(copy_ = std::tmpfile())) return false;
    uint64_t total = 0;
    bool ok = copy_blocks(in, [&](const uint8_t* p, size_t n) {
        total += n;
        if (total > page_max_bytes) return !(too_large_ = true);
        return std::fwrite(p, 1, n, copy_) == n;
    });
    if (!ok || std::fflush(copy_) != 0) return false;
    f_ = copy_;
    return rewind();
}

bool page_source::rewind() const {
    std::clearerr(f_);
    return fseeko(f_, start_, SEEK_SET) == 0;
}

page_moves::~page_moves() {
    if (f_) std::fclose(f_);
}

bool page_moves::open() {
    f_ = std::tmpfile();  // unlinked at once: nothing to clean up
    buf_.reserve(1 << 16);
    return f_ != nullptr;
}

void page_moves::put(uint64_t line, const move& mv) {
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
    ++count_;
    buf_.insert(buf_.end(), rec, rec + n);
    if (buf_.size() >= (1 << 16) - 64) flush();
}

bool page_moves::flush() {
    bool ok = buf_.empty() || std::fwrite(buf_.data(), 1, buf_.size(), f_) == buf_.size();
    buf_.clear();
    errno = 0;
    if (!ok || std::fflush(f_) != 0 || std::ferror(f_)) {
        if (!errno) errno = EIO;
        return false;
    }
    return true;
}

draw_status write_html(page_moves& moves, const page_source& text, const summary& s, const drawing_style& style,
                       std::string_view title, std::string_view summary_text, std::FILE* out) {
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
            put(out, xml_text(title));
        } else if (name == "style") {
            put(out, page::page_css);
        } else if (name == "summary") {
            put(out, html_lines(summary_text));
        } else if (name == "facts") {
            put(out, facts(s, style));
        } else if (name == "moves") {
            base64_out b(out);
            std::rewind(moves.file());
            read_ok = copy_blocks(moves.file(), [&](const uint8_t* p, size_t n) { return b.put(p, n), true; }) &&
                      read_ok;
            b.finish();
        } else if (name == "text") {
            read_ok = write_text(text, out) && read_ok;
        } else if (name == "script") {
            put(out, page::page_js);
        }
    }
    put(out, t);
    if (!read_ok) return draw_status::read_failed;
    return std::ferror(out) ? draw_status::write_failed : draw_status::ok;
}

}  // namespace milview
