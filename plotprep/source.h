// An input file read byte by byte with its line count, re-readable from any
// earlier place (the second reading, repeated blocks).
#pragma once

#include <cstdint>
#include <string>

#include "platform/dosfile.h"

namespace plotprep {

class source {
public:
    // Throws failure when the file cannot be opened.
    explicit source(const std::string& path);

    // Next byte 0..255, or -1 at the end. A line ends at LF, at CR LF and at
    // a CR alone.
    int get() {
        int c;
        if (pending_ >= 0) {
            c = pending_;
            pending_ = -1;
        } else {
            c = in_.get();
        }
        if (c == '\n') {
            ++line_;
        } else if (c == '\r') {
            int d = in_.get();
            if (d != '\n') ++line_;
            pending_ = d;
        }
        return c;
    }
    // Line number of the byte get() returns next, from 1.
    long line() const { return line_; }
    // A place to come back to.
    struct mark {
        uint64_t off;
        long line;
        int pending;
    };
    mark here() const { return {in_.tell(), line_, pending_}; }
    void go(const mark& m);
    const std::string& path() const { return path_; }
    uint64_t size() const { return in_.size(); }

private:
    plat::raw_reader in_;
    std::string path_;
    long line_ = 1;
    int pending_ = -1;
};

}  // namespace plotprep
