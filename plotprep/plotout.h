// The plot file boardmill reads: one "PU;PA<x>,<y>;" or "PD;PA<x>,<y>;" move
// a line, CR LF, absolute, in 0.001 inch, written as every output is
// (platform/outfile.h): under a temporary name beside the target and
// renamed over it only when complete; a device or FIFO is written in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/outfile.h"

namespace plotprep {

constexpr int64_t coord_limit = 999999;    // the reader's bounds start at +-1000000
constexpr uint64_t move_limit = 50000000;  // largest plot written

class plot_writer {
public:
    // Opens the output `target`; throws failure with the output's message
    // when it cannot. More than `limit` moves are a failure.
    explicit plot_writer(const std::string& target, uint64_t limit = move_limit);
    ~plot_writer();  // abandons the output unless committed
    plot_writer(const plot_writer&) = delete;
    plot_writer& operator=(const plot_writer&) = delete;

    // One move; throws failure for a coordinate beyond +-coord_limit or the
    // move after the limit.
    void up(int64_t x, int64_t y) { move(false, x, y); }
    void down(int64_t x, int64_t y) { move(true, x, y); }

    // A pen-down stroke piece from (x1, y1) to (x2, y2). boardmill's line
    // drawer never sets a move's start pixel, so a stroke that does not go
    // on from the last drawn point starts with a pen-up move one pixel to
    // the left and a one-pixel pen-down move onto its first point.
    void segment(int64_t x1, int64_t y1, int64_t x2, int64_t y2);
    // Pixels a..b of row y exactly: pen up to (a - 1, y), pen down to (b, y).
    void run(int64_t a, int64_t b, int64_t y) {
        up(a - 1, y);
        down(b, y);
    }
    // Hole k as records 4k..4k+3 at its centre: up, up, up, down (boardmill's
    // drill writer uses the third and fourth record of each group).
    void hole(int64_t x, int64_t y) {
        up(x, y);
        up(x, y);
        up(x, y);
        down(x, y);
    }

    // Moves formatted elsewhere with format(), `moves` of them: written as
    // if each had gone through up() or down(), the last one `last_down` to
    // (lx, ly). Their coordinates are in range; the caller keeps them within
    // the limit.
    void append(const char* text, size_t n, uint64_t moves, bool last_down, int64_t lx, int64_t ly);
    // The text of one move as the plot holds it (at most 48 bytes); returns
    // its end.
    static char* format(char* p, bool down, int64_t x, int64_t y);

    uint64_t moves() const { return moves_; }
    uint64_t limit() const { return limit_; }
    bool drawn() const { return moves_ > 0; }

    // Ends the plot with one pen-up move at the last point and puts the
    // file in place. Throws failure on any error.
    void commit();

private:
    void move(bool down, int64_t x, int64_t y);
    void flush();
    plat::output_file out_;
    std::vector<char> buf_;
    size_t len_ = 0;
    uint64_t moves_ = 0;
    uint64_t limit_;
    bool last_down_ = false;
    int64_t lx_ = 0, ly_ = 0;
};

}  // namespace plotprep
