// The PNG drawing: lines are rasterised straight into a buffer of pixel
// classes as they are read; a higher class wins a pixel, so cuts lie over
// travel whatever their order in the program.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <utility>
#include <vector>

#include "milview/draw.h"

namespace milview {

namespace {

constexpr int longer = 1000;  // pixels on the longer side
constexpr int side = 30;      // left and right margin
constexpr int top = 30;
constexpr int bottom = 60;  // scale bar and extent
constexpr int least = 240;  // the shorter side, so that the labels fit

// Plunge dots lie under the cuts: wider than a cut line, they still show
// where each cut begins without hiding short strokes.
enum pixel_class : uint8_t { bg, frame, travel_px, plunge_px, hatch_px, cut_px, mark_px };

constexpr rgb class_colour[] = {colour::background, colour::extent, colour::travel, colour::plunge,
                                colour::hatch,      colour::cut,    colour::marks};

// The frame: the extent, widened where it has no size, mapped onto the
// image with Y pointing up.
struct frame_map {
    int width = longer, height = longer;
    double x0 = 0, y1 = 0, scale = 1, ox = 0, oy = 0;

    // `grow`: room around the extent for what the tool removes beyond it.
    explicit frame_map(const summary& s, double grow = 0) {
        double bx0 = static_cast<double>(s.xmin) - grow, bx1 = static_cast<double>(s.xmax) + grow;
        double by0 = static_cast<double>(s.ymin) - grow, by1 = static_cast<double>(s.ymax) + grow;
        // At least 1 mm across, so that a scale bar of 0.01 mm fits.
        if (bx1 - bx0 < 100 && by1 - by0 < 100) widen(bx0, bx1, 100);
        widen(bx0, bx1, 1);
        widen(by0, by1, 1);
        double w = bx1 - bx0, h = by1 - by0;
        const double avail_w = longer - 2 * side, avail_h = longer - top - bottom;
        if (h * avail_w <= w * avail_h) {
            scale = avail_w / w;
            height = std::clamp(static_cast<int>(std::ceil(h * scale)) + top + bottom, least, longer);
        } else {
            scale = avail_h / h;
            width = std::clamp(static_cast<int>(std::ceil(w * scale)) + 2 * side, least, longer);
        }
        x0 = bx0;
        y1 = by1;
        ox = (width - w * scale) / 2;
        oy = top + ((height - top - bottom) - h * scale) / 2;
    }
    static void widen(double& lo, double& hi, double least_size) {
        if (hi - lo >= least_size) return;
        double mid = (lo + hi) / 2;
        lo = mid - least_size / 2;
        hi = mid + least_size / 2;
    }
    // Pixel centres lie at whole numbers.
    double fx(int64_t x) const { return ox + (static_cast<double>(x) - x0) * scale; }
    double fy(int64_t y) const { return oy + (y1 - static_cast<double>(y)) * scale; }
    int px(int64_t x) const { return static_cast<int>(std::lround(fx(x))); }
    int py(int64_t y) const { return static_cast<int>(std::lround(fy(y))); }
};

// 5 x 7 glyphs for the labels, one row a byte, the leftmost pixel bit 4.
struct glyph {
    char c;
    uint8_t rows[7];
};
constexpr glyph font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
};

// The usual plunge mark: a disc of radius 2 pixels, 5 across.
constexpr int mark_radius = 2;

class png_canvas : public canvas {
public:
    png_canvas(const frame_map& f, const drawing_style& style)
        : f_(f), px_(static_cast<size_t>(f.width) * f.height, bg) {
        // Below a pixel the tool's stroke would vanish: one pixel at least.
        if (style.tool > 0) tool_r_ = std::max(0.5, style.tool * f.scale / 2);
        if (style.tool <= 0 && style.plunge_width > 0 && style.plunge_width * f.scale < 2 * mark_radius + 1)
            spaced_r_ = std::max(0.5, style.plunge_width * f.scale / 2);
    }

    void begin(ink k, position from) override {
        cls_ = k == ink::cut ? cut_px : k == ink::hatch ? hatch_px : travel_px;
        at_ = from;
        x_ = f_.px(from.x);
        y_ = f_.py(from.y);
        dash_ = 0;
        first_ = true;
    }
    void line_to(position to) override {
        int x = f_.px(to.x), y = f_.py(to.y);
        if (tool_r_ > 0 && cls_ != travel_px)
            stroke(f_.fx(at_.x), f_.fy(at_.y), f_.fx(to.x), f_.fy(to.y), tool_r_, cls_);
        else
            line(x_, y_, x, y, !first_);
        at_ = to;
        x_ = x;
        y_ = y;
        first_ = false;
    }
    void end() override {}
    void dot(position at, ink k) override {
        double x = f_.fx(at.x), y = f_.fy(at.y);
        if (tool_r_ > 0)
            stroke(x, y, x, y, tool_r_, k == ink::cut ? cut_px : hatch_px);
        else if (spaced_r_ > 0)
            stroke(x, y, x, y, spaced_r_, plunge_px);
        else
            disc(f_.px(at.x), f_.py(at.y), mark_radius, plunge_px);
    }

    void extent(const summary& s) {
        int x0 = f_.px(s.xmin), x1 = f_.px(s.xmax), y0 = f_.py(s.ymax), y1 = f_.py(s.ymin);
        for (int x = x0; x <= x1; ++x) put(x, y0, frame), put(x, y1, frame);
        for (int y = y0; y <= y1; ++y) put(x0, y, frame), put(x1, y, frame);
    }
    void origin() {
        int x = f_.px(0), y = f_.py(0);
        for (int d = -7; d <= 7; ++d) put(x + d, y, mark_px), put(x, y + d, mark_px);
    }
    // Scale bar at the left of the bottom band, the extent at its right
    // when there is room.
    void legend(const summary& s) {
        int base = f_.height - bottom / 2;
        int64_t bar = nice_length((f_.width - 2 * side) * 0.3 / f_.scale);
        int len = std::max(1, static_cast<int>(std::lround(static_cast<double>(bar) * f_.scale)));
        for (int x = side; x <= side + len; ++x) put(x, base, mark_px), put(x, base + 1, mark_px);
        for (int d = 1; d <= 6; ++d) put(side, base - d, mark_px), put(side + len, base - d, mark_px);
        std::string label = length_label(bar);
        int lx = side + len + 8;
        text(lx, base - 13, label, 2);
        int used = lx + text_width(label, 2) + 16;
        std::string ext = extent_label(s);
        for (int size : {2, 1}) {
            int ew = text_width(ext, size);
            if (f_.width - side - ew >= used) {
                text(f_.width - side - ew, base - 6 * size - 1, ext, size);
                break;
            }
        }
    }

    const std::vector<uint8_t>& pixels() const { return px_; }

private:
    void put(int x, int y, uint8_t c) {
        if (x < 0 || y < 0 || x >= f_.width || y >= f_.height) return;
        uint8_t& p = px_[static_cast<size_t>(y) * f_.width + x];
        if (c > p) p = c;
    }
    // Cuts two pixels wide; travel one pixel, dashed along the whole path.
    void plot(int x, int y) {
        if (cls_ == travel_px) {
            if (dash_++ % 9 < 5) put(x, y, cls_);
            return;
        }
        put(x, y, cls_);
        put(x + 1, y, cls_);
        put(x, y + 1, cls_);
        put(x + 1, y + 1, cls_);
    }
    void line(int x0, int y0, int x1, int y1, bool skip_first) {
        int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            if (!skip_first) plot(x0, y0);
            skip_first = false;
            if (x0 == x1 && y0 == y1) break;
            int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
    // Every pixel whose centre lies within `r` of the segment from (ax, ay)
    // to (bx, by): a stroke with round ends, so that strokes of a path
    // meet in round joins. Row by row: the shape is convex, so each row
    // meets it in one run, the union of the runs of its two end discs and
    // of the rectangle between them.
    void stroke(double ax, double ay, double bx, double by, double r, uint8_t c) {
        double dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy);
        double nx = len > 0 ? -dy / len * r : 0, ny = len > 0 ? dx / len * r : 0;
        const double qx[4] = {ax + nx, bx + nx, bx - nx, ax - nx};
        const double qy[4] = {ay + ny, by + ny, by - ny, ay - ny};
        int y0 = std::max(0, static_cast<int>(std::ceil(std::min(ay, by) - r)));
        int y1 = std::min(f_.height - 1, static_cast<int>(std::floor(std::max(ay, by) + r)));
        for (int y = y0; y <= y1; ++y) {
            double lo = INFINITY, hi = -INFINITY;
            for (auto [cx, cy] : {std::pair{ax, ay}, std::pair{bx, by}}) {
                double h = r * r - (y - cy) * (y - cy);
                if (h < 0) continue;
                h = std::sqrt(h);
                lo = std::min(lo, cx - h);
                hi = std::max(hi, cx + h);
            }
            for (int i = 0; len > 0 && i < 4; ++i) {
                double px = qx[i], py = qy[i], qx2 = qx[(i + 1) % 4], qy2 = qy[(i + 1) % 4];
                if ((py - y) * (qy2 - y) > 0) continue;
                if (py == qy2) {
                    lo = std::min({lo, px, qx2});
                    hi = std::max({hi, px, qx2});
                } else {
                    double x = px + (y - py) * (qx2 - px) / (qy2 - py);
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
            }
            if (lo > hi) continue;
            int x0 = std::max(0, static_cast<int>(std::ceil(lo)));
            int x1 = std::min(f_.width - 1, static_cast<int>(std::floor(hi)));
            for (int x = x0; x <= x1; ++x) put(x, y, c);
        }
    }
    void disc(int cx, int cy, int r, uint8_t c) {
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (x * x + y * y <= r * r + r) put(cx + x, cy + y, c);
    }
    static int text_width(const std::string& s, int size) { return static_cast<int>(s.size()) * 6 * size; }
    void text(int x, int y, const std::string& s, int size) {
        for (char ch : s) {
            for (const glyph& g : font) {
                if (g.c != ch) continue;
                for (int r = 0; r < 7; ++r)
                    for (int b = 0; b < 5; ++b)
                        if (g.rows[r] & (0x10 >> b))
                            for (int i = 0; i < size; ++i)
                                for (int j = 0; j < size; ++j) put(x + b * size + i, y + r * size + j, mark_px);
            }
            x += 6 * size;
        }
    }

    const frame_map& f_;
    std::vector<uint8_t> px_;
    double tool_r_ = 0;    // the tool's radius in pixels; 0: lines
    double spaced_r_ = 0;  // plunge discs narrower than the usual mark
    uint8_t cls_ = travel_px;
    position at_;
    int x_ = 0, y_ = 0;
    unsigned dash_ = 0;
    bool first_ = true;
};

// libpng reports errors by longjmp: nothing here needs a destructor.
bool encode(std::FILE* out, int width, int height, const uint8_t* cls, uint8_t* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgb c = class_colour[cls[static_cast<size_t>(y) * width + x]];
            row[3 * x] = c.r;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.b;
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

png_size png_size_for(const summary& s) {
    frame_map f(s);
    return {f.width, f.height};
}

draw_status write_png(std::FILE* in, const summary& s, const drawing_style& style, std::FILE* out) {
    frame_map f(s, style.tool / 2);
    png_canvas c(f, style);
    c.extent(s);
    path_builder paths(c, s.deepest());
    bool read_ok = replay(in, paths);
    paths.finish();
    c.origin();
    c.legend(s);
    std::vector<uint8_t> row(static_cast<size_t>(f.width) * 3);
    bool written = encode(out, f.width, f.height, c.pixels().data(), row.data());
    if (!read_ok) return draw_status::read_failed;
    return written && !std::ferror(out) ? draw_status::ok : draw_status::write_failed;
}

}  // namespace milview
