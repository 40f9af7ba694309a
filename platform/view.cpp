// The live view of the raster on a terminal: while in graphics mode the
// terminal shows its alternate screen with the 640 x 480 raster scaled to
// fit, two raster cells per character cell (upper half block, foreground
// the upper cell, background the lower one). A cell takes the highest
// colour number under it, so ink still to trace (15) and traced ink (3)
// stay visible however thin. Leaving the alternate screen gives back the
// text screen as it was.
//
// refresh_view(false) is meant to be called often (from the tracer's
// loops): it reads the clock only every few calls and draws at most four
// frames a second, and a frame sends only the rows that changed.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/raster.h"
#include "platform/tty.h"

namespace plat::bgi {

namespace {

constexpr int64_t frame_interval_ns = 250'000'000;
// The clock is read about every 1..4 ms of calls: often enough to keep the
// frame rate, rare enough to cost nothing in a tight loop.
constexpr int64_t check_min_ns = 1'000'000, check_max_ns = 4'000'000;
constexpr unsigned max_check_every = 1u << 16;

const char enter_seq[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
const char leave_seq[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// Read by the console's signal handler through leave_view().
volatile std::sig_atomic_t shown = 0;

struct view_state {
    unsigned calls = 0, check_every = 1;
    int64_t last_check = 0, last_frame = 0;
    int cols = -1, rows = -1;  // terminal size the layout is for
    int gw = 0, gh = 0;        // raster cells across and down
    int ox = 0, oy = 0;        // top-left character cell (0-based)
    std::vector<uint16_t> col_cell, row_cell;  // raster column/row -> cell
    std::vector<uint8_t> sub;                  // gw x gh colours
    std::vector<uint16_t> cells;               // last frame: top << 4 | bottom
    std::string out;
};
view_state v;

constexpr uint16_t unknown = 0xFFFF;

int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Raster colours are the 16-colour palette; ANSI numbers its first eight
// in another order (red and blue swapped).
constexpr int ansi_of[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void sgr(std::string& s, int colour, bool background) {
    int base = colour >= 8 ? (background ? 100 : 90) : (background ? 40 : 30);
    s += "\x1b[";
    s += std::to_string(base + ansi_of[colour & 7]);
    s += 'm';
}

void layout(int cols, int rows) {
    v.cols = cols;
    v.rows = rows;
    int maxw = cols < width ? cols : width;
    int maxh = 2 * rows < height ? 2 * rows : height;
    // Character cells are about twice as high as wide: a half cell is
    // square, so 4:3 of them keep the raster's shape.
    if (maxw * 3 <= maxh * 4) {
        v.gw = maxw;
        v.gh = maxw * 3 / 4;
    } else {
        v.gh = maxh;
        v.gw = maxh * 4 / 3;
    }
    if (v.gw < 1) v.gw = 1;
    if (v.gh < 1) v.gh = 1;
    v.ox = (cols - v.gw) / 2;
    v.oy = (rows - (v.gh + 1) / 2) / 2;
    if (v.ox < 0) v.ox = 0;
    if (v.oy < 0) v.oy = 0;
    v.col_cell.resize(width);
    v.row_cell.resize(height);
    for (int x = 0; x < width; ++x) v.col_cell[x] = static_cast<uint16_t>(x * v.gw / width);
    for (int y = 0; y < height; ++y) v.row_cell[y] = static_cast<uint16_t>(y * v.gh / height);
    v.sub.assign(static_cast<size_t>(v.gw) * v.gh, 0);
    v.cells.assign(static_cast<size_t>(v.gw) * ((v.gh + 1) / 2), unknown);
}

void terminal_size(int& cols, int& rows) {
    if (!tty::size(cols, rows)) {
        cols = 80;
        rows = 24;
    }
}

void draw() {
    std::string& out = v.out;
    out.clear();
    int cols, rows;
    terminal_size(cols, rows);
    if (!shown) {
        out += enter_seq;
        shown = 1;
        v.cols = -1;  // a fresh screen: everything is drawn
    } else if (cols != v.cols || rows != v.rows) {
        out += "\x1b[0m\x1b[2J";
    }
    if (cols != v.cols || rows != v.rows) layout(cols, rows);

    std::fill(v.sub.begin(), v.sub.end(), 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* sub_row = &v.sub[static_cast<size_t>(v.row_cell[y]) * v.gw];
        const uint8_t* px = screen.px[y];
        const uint16_t* cc = v.col_cell.data();
        for (int x = 0; x < width; ++x) {
            uint8_t c = px[x] & 15;
            uint8_t& s = sub_row[cc[x]];
            if (c > s) s = c;
        }
    }

    int fg = -1, bg = -1;
    int cell_rows = (v.gh + 1) / 2;
    for (int r = 0; r < cell_rows; ++r) {
        uint16_t code[width];
        int first = -1, last = -1;
        for (int c = 0; c < v.gw; ++c) {
            int top = v.sub[static_cast<size_t>(2 * r) * v.gw + c];
            int bottom = 2 * r + 1 < v.gh ? v.sub[static_cast<size_t>(2 * r + 1) * v.gw + c] : 0;
            code[c] = static_cast<uint16_t>(top << 4 | bottom);
            if (code[c] != v.cells[static_cast<size_t>(r) * v.gw + c]) {
                if (first < 0) first = c;
                last = c;
            }
        }
        if (first < 0) continue;
        out += "\x1b[" + std::to_string(v.oy + r + 1) + ';' + std::to_string(v.ox + first + 1) + 'H';
        for (int c = first; c <= last; ++c) {
            int top = code[c] >> 4, bottom = code[c] & 15;
            v.cells[static_cast<size_t>(r) * v.gw + c] = code[c];
            if (top == bottom && top == 0) {
                if (bg != 0) sgr(out, bg = 0, true);
                out += ' ';
            } else if (top == bottom) {
                if (fg != top) sgr(out, fg = top, false);
                out += "\xe2\x96\x88";  // full block
            } else {
                if (fg != top) sgr(out, fg = top, false);
                if (bg != bottom) sgr(out, bg = bottom, true);
                out += "\xe2\x96\x80";  // upper half block
            }
        }
    }
    if (fg >= 0 || bg >= 0) out += "\x1b[0m";
    if (!out.empty()) terminal_write(out);
}

}  // namespace

void refresh_view(bool force) {
    if (!force) {
        if (++v.calls < v.check_every) return;
        v.calls = 0;
        int64_t now = now_ns();
        int64_t since = now - v.last_check;
        v.last_check = now;
        if (since < check_min_ns && v.check_every < max_check_every)
            v.check_every *= 2;
        else if (since > check_max_ns && v.check_every > 1)
            v.check_every /= 2;
        // A resize or a continue after a stop is drawn here too, while a
        // pass runs.
        tty::service();
        if (now - v.last_frame < frame_interval_ns) return;
    }
    if (!screen.graphics || !stdout_is_terminal()) return;
    draw();
    v.last_frame = now_ns();
}

bool view_shown() { return shown != 0; }

// Safe in a signal handler: a flag and one write.
void leave_view() {
    if (!shown) return;
    shown = 0;
    int saved_errno = errno;
    const char* p = leave_seq;
    size_t n = sizeof leave_seq - 1;
    while (n > 0) {
        ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    errno = saved_errno;
}

}  // namespace plat::bgi
