// The SVG drawing: user units are the program's 0.01 mm, so coordinates are
// written exactly as whole numbers; the picture is at true scale (width and
// height in mm). Y is negated, the machine's Y axis pointing up.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "milview/draw.h"

namespace milview {

namespace {

// The text gathers in a large buffer that goes out in one write when full:
// a drawing is millions of short pieces.
class svg_out {
public:
    explicit svg_out(std::FILE* f) : f_(f) { buf_.reserve(capacity); }
    ~svg_out() { flush(); }
    svg_out(const svg_out&) = delete;
    svg_out& operator=(const svg_out&) = delete;

    svg_out& operator<<(std::string_view s) {
        if (buf_.size() + s.size() > capacity) flush();
        buf_.append(s);
        return *this;
    }
    svg_out& operator<<(char c) {
        if (buf_.size() + 1 > capacity) flush();
        buf_.push_back(c);
        return *this;
    }
    svg_out& operator<<(int64_t v) {
        char b[32];
        auto r = std::to_chars(b, b + sizeof b, v);
        return *this << std::string_view(b, static_cast<size_t>(r.ptr - b));
    }
    svg_out& operator<<(double v) {
        char b[64];
        auto r = std::to_chars(b, b + sizeof b, v);
        return *this << std::string_view(b, static_cast<size_t>(r.ptr - b));
    }
    void flush() {
        if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), f_);
        buf_.clear();
    }

private:
    static constexpr size_t capacity = size_t{1} << 20;
    std::FILE* f_;
    std::string buf_;
};

const char* class_of(ink k) {
    switch (k) {
    case ink::cut: return "cut";
    case ink::hatch: return "hatch";
    default: return "travel";
    }
}

std::string hex(rgb c) {
    char b[8];
    std::snprintf(b, sizeof b, "#%02x%02x%02x", c.r, c.g, c.b);
    return b;
}

class svg_canvas : public canvas {
public:
    // With `at_depth`, a plunge is filled in the colour of its depth.
    svg_canvas(svg_out& o, double dot_radius, bool at_depth) : o_(o), r_(dot_radius), at_depth_(at_depth) {
        // Every dot's arcs are the same text.
        const std::string r = number(dot_radius);
        arcs_.append("a").append(r).append(" ").append(r).append(" 0 1 0 ").append(number(2 * dot_radius));
        arcs_.append(" 0a").append(r).append(" ").append(r).append(" 0 1 0 ").append(number(-2 * dot_radius));
        arcs_.append(" 0z\"/>\n");
    }
    void begin(ink k, position from) override {
        o_ << "<path class=\"" << class_of(k) << "\" d=\"M" << from.x << ' ' << -from.y;
        at_ = from;
        first_ = true;
    }
    void line_to(position to) override {
        o_ << (first_ ? 'l' : ' ') << (to.x - at_.x) << ' ' << -(to.y - at_.y);
        at_ = to;
        first_ = false;
    }
    void end() override { o_ << "\"/>\n"; }
    void dot(position at, ink k) override {
        double x = static_cast<double>(at.x) - r_;
        o_ << "<path class=\"plunge" << (!at_depth_ ? "" : k == ink::cut ? " at-cut" : " at-hatch") << "\" d=\"M" << x << ' ' << -at.y
           << std::string_view(arcs_);
    }

private:
    static std::string number(double v) {
        char b[64];
        auto r = std::to_chars(b, b + sizeof b, v);
        return std::string(b, static_cast<size_t>(r.ptr - b));
    }

    svg_out& o_;
    double r_;
    std::string arcs_;
    bool at_depth_;
    position at_;
    bool first_ = true;
};

}  // namespace

draw_status write_svg(std::FILE* in, const summary& s, const drawing_style& style, std::string_view title,
                      std::FILE* out) {
    svg_out o(out);
    int64_t w = s.xmax - s.xmin, h = s.ymax - s.ymin;
    int64_t span = std::max<int64_t>({w, h, 100});
    // Room for what the tool removes beyond the extent.
    int64_t margin = (span + 19) / 20 + static_cast<int64_t>(std::ceil(style.tool / 2));
    int64_t band = (span + 7) / 8;  // below the drawing: scale bar and extent
    int64_t vx = s.xmin - margin, vy = -s.ymax - margin;
    int64_t vw = w + 2 * margin, vh = h + 2 * margin + band;
    int64_t least = span * 3 / 4;  // room for the labels under a narrow drawing
    if (vw < least) {
        vx -= (least - vw) / 2;
        vw = least;
    }
    double stroke = std::max(1.0, static_cast<double>(span) / 400.0);
    double font = static_cast<double>(band) * 0.3;
    double cut_width = style.tool > 0 ? style.tool : stroke;
    double dot_radius = style.tool > 0 ? style.tool / 2 : stroke * 1.5;
    if (style.tool <= 0 && style.plunge_width > 0) dot_radius = std::min(dot_radius, style.plunge_width / 2);

    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << static_cast<double>(vw) / 100.0
      << "mm\" height=\"" << static_cast<double>(vh) / 100.0 << "mm\" viewBox=\"" << vx << ' ' << vy << ' '
      << vw << ' ' << vh << "\">\n"
      << "<title>" << xml_text(title) << "</title>\n"
      << "<style>\n"
      << ".cut,.hatch,.travel,.extent,.origin,.scale{fill:none;stroke-linecap:round;stroke-linejoin:round}\n"
      << ".cut{stroke:" << hex(colour::cut) << ";stroke-width:" << cut_width << "}\n"
      << ".hatch{stroke:" << hex(colour::hatch) << ";stroke-width:" << cut_width << "}\n"
      << ".travel{stroke:" << hex(colour::travel) << ";stroke-width:" << stroke / 2
      << ";stroke-dasharray:" << stroke * 3 << ' ' << stroke * 2 << "}\n"
      << ".plunge{fill:" << hex(colour::plunge) << "}\n"
      << ".plunge.at-cut{fill:" << hex(colour::cut) << "}\n"
      << ".plunge.at-hatch{fill:" << hex(colour::hatch) << "}\n"
      << ".extent{stroke:" << hex(colour::extent) << ";stroke-width:" << stroke / 2 << "}\n"
      << ".origin,.scale{stroke:" << hex(colour::marks) << ";stroke-width:" << stroke / 2 << "}\n"
      << "text{font-family:sans-serif;font-size:" << font << "px;fill:" << hex(colour::marks) << "}\n"
      << "</style>\n"
      << "<rect x=\"" << vx << "\" y=\"" << vy << "\" width=\"" << vw << "\" height=\"" << vh
      << "\" fill=\"" << hex(colour::background) << "\"/>\n"
      << "<rect class=\"extent\" x=\"" << s.xmin << "\" y=\"" << -s.ymax << "\" width=\"" << w
      << "\" height=\"" << h << "\"/>\n";

    svg_canvas c(o, dot_radius, style.tool > 0);
    path_builder paths(c, s.deepest());
    bool read_ok = replay(in, paths);
    paths.finish();

    int64_t arm = margin / 2 + 1;
    o << "<path class=\"origin\" d=\"M" << -arm << " 0h" << 2 * arm << "M0 " << -arm << 'v' << 2 * arm
      << "\"/>\n";
    // Scale bar at the left of the band, the extent at its right.
    int64_t bar = nice_length(static_cast<double>(vw) / 4.0);
    int64_t bx = vx + margin, by = -s.ymin + margin + band / 2;
    int64_t tick = band / 8 + 1;
    o << "<path class=\"scale\" d=\"M" << bx << ' ' << by - tick << 'v' << tick << 'h' << bar << 'v'
      << -tick << "\"/>\n"
      << "<text x=\"" << bx + bar + band / 6 << "\" y=\"" << by << "\">" << length_label(bar) << "</text>\n"
      << "<text x=\"" << vx + vw - margin << "\" y=\"" << by + band / 3
      << "\" text-anchor=\"end\">" << xml_text(extent_label(s)) << "</text>\n"
      << "</svg>\n";
    o.flush();
    if (!read_ok) return draw_status::read_failed;
    return std::ferror(out) ? draw_status::write_failed : draw_status::ok;
}

}  // namespace milview
