// The program as milview reads it: the shared reader's moves and summary,
// and a spool that keeps the moves for the drawing. The input is read once
// (it may be a pipe); the summary of that reading fixes the drawing's
// frame, and the drawing then goes over the spooled moves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "milcode/reader.h"
#include "milcode/summary.h"

namespace milview {

using milcode::move;
using milcode::position;
using milcode::summary;

// Moves written to an unnamed temporary file, a few bytes each (the
// changes of X, Y and Z as variable-length numbers), so that memory does
// not grow with the program.
class spool {
public:
    spool() = default;
    ~spool();
    spool(const spool&) = delete;
    spool& operator=(const spool&) = delete;

    // Creates the temporary file; false with errno set.
    bool open();
    // Adds a move; each starts where the one before ended (at the origin
    // for the first).
    void put(const move& mv);
    // Flushes what was put; false with errno set when the file cannot hold it.
    bool flush();
    std::FILE* file() const { return f_; }

private:
    std::FILE* f_ = nullptr;
    position at_;
    std::vector<unsigned char> buf_;
};

// Reads the moves of a spool from its start into `sink`, which has
//   void on_move(const move&);
// False on a read error or a damaged spool.
template <class Sink>
bool replay(std::FILE* spooled, Sink& sink);

// One move of the spool; false at its end (`failed` tells a read error).
class spool_reader {
public:
    explicit spool_reader(std::FILE* f) : f_(f), buf_(1 << 16) {}
    bool next(move& mv);
    bool failed() const { return failed_; }

private:
    bool byte(unsigned char& c);
    bool number(int64_t& v);
    std::FILE* f_;
    std::vector<unsigned char> buf_;
    size_t pos_ = 0, end_ = 0;
    position at_;
    bool failed_ = false;
};

template <class Sink>
bool replay(std::FILE* spooled, Sink& sink) {
    std::rewind(spooled);
    spool_reader r(spooled);
    move mv;
    while (r.next(mv)) sink.on_move(mv);
    return !r.failed();
}

}  // namespace milview
