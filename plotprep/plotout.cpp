#include "plotprep/plotout.h"

#include <cstdio>
#include <cstring>

#include "plotprep/diag.h"
#include "plotprep/messages.h"

namespace plotprep {

namespace {

constexpr size_t buffer_size = 1 << 16;

// Decimal digits of v, with "-" for negatives; no "+" and no leading zero
// (the reader would take one for octal).
char* put_int(char* p, int64_t v) {
    if (v < 0) {
        *p++ = '-';
        v = -v;
    }
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0) *p++ = tmp[--n];
    return p;
}

}  // namespace

plot_writer::plot_writer(const std::string& target, uint64_t limit) : buf_(buffer_size), limit_(limit) {
    if (!out_.open(target)) throw failure(msg::cannot_write, {out_.message()});
}

plot_writer::~plot_writer() = default;

void plot_writer::flush() {
    if (!out_.write(buf_.data(), len_)) throw failure(msg::cannot_write, {out_.message()});
    len_ = 0;
}

void plot_writer::move(bool down, int64_t x, int64_t y) {
    if (x < -coord_limit || x > coord_limit || y < -coord_limit || y > coord_limit) {
        char buf[128];
        std::snprintf(buf, sizeof buf,
                      "coordinate out of range: %lld, %lld mil (the plot allows -%lld..%lld)",
                      static_cast<long long>(x), static_cast<long long>(y),
                      static_cast<long long>(coord_limit), static_cast<long long>(coord_limit));
        throw failure(buf);
    }
    if (moves_ >= limit_) {
        std::string n = limit_ == move_limit ? "50 million" : std::to_string(limit_);
        throw failure("more than " + n + " moves: the plot would be too large");
    }
    if (len_ + 48 > buf_.size()) flush();
    len_ = static_cast<size_t>(format(buf_.data() + len_, down, x, y) - buf_.data());
    ++moves_;
    last_down_ = down;
    lx_ = x;
    ly_ = y;
}

char* plot_writer::format(char* p, bool down, int64_t x, int64_t y) {
    std::memcpy(p, down ? "PD;PA" : "PU;PA", 5);
    p = put_int(p + 5, x);
    *p++ = ',';
    p = put_int(p, y);
    std::memcpy(p, ";\r\n", 3);
    return p + 3;
}

void plot_writer::append(const char* text, size_t n, uint64_t moves, bool last_down, int64_t lx, int64_t ly) {
    // The blocks written are those move() writes: the buffer goes out
    // before a move that begins past buf_.size() - 48.
    while (n > 0) {
        const size_t room = buf_.size() - 48;
        if (len_ > room) {
            flush();
            continue;
        }
        // The moves that begin at or before `room` go in; the first one past
        // it follows the first line end at or after it.
        size_t take = n;
        if (room - len_ < n) {
            const char* nl = static_cast<const char*>(std::memchr(text + (room - len_), '\n', n - (room - len_)));
            if (nl) take = static_cast<size_t>(nl + 1 - text);
        }
        std::memcpy(buf_.data() + len_, text, take);
        len_ += take;
        text += take;
        n -= take;
    }
    moves_ += moves;
    if (moves > 0) {
        last_down_ = last_down;
        lx_ = lx;
        ly_ = ly;
    }
}

void plot_writer::segment(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    if (x1 == x2 && y1 == y2) return;
    if (!(moves_ > 0 && last_down_ && lx_ == x1 && ly_ == y1)) {
        up(x1 - 1, y1);
        down(x1, y1);
    }
    down(x2, y2);
}

void plot_writer::commit() {
    if (moves_ > 0) up(lx_, ly_);
    flush();
    if (!out_.commit()) throw failure(msg::cannot_write, {out_.message()});
}

}  // namespace plotprep
