// What a run tells its user: warnings grouped by kind with the first few
// places they occurred, the counts of the summary, and the failure that ends
// a run with status 1.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message.h"

namespace plotprep {

// Ends the run with the status of its message (messages.h; the readers'
// own texts are msg::bad_input, status 1); `line` 0 when no input line is
// concerned.
struct failure : std::runtime_error {
    failure(const std::string& what, long line_ = 0) : std::runtime_error(what), line(line_), status(1) {}
    failure(const plat::message& m, std::initializer_list<std::string_view> args, long line_ = 0)
        : std::runtime_error(plat::format(m, args)), line(line_), status(m.status) {}
    long line;
    int status;
};

// `text` made printable: bytes outside 0x20..0x7E as \xHH, at most 80
// characters (an escape is never cut in half).
std::string printable(std::string_view text);

class diag {
public:
    static constexpr size_t shown = 5;  // places listed for each kind

    // One more occurrence of `kind` at `line` (0: the file as a whole),
    // showing `text`. Ignored while
    // muted (the second reading of a file, repeated blocks).
    void warn(const std::string& kind, long line, std::string_view text);
    bool muted = false;

    struct kind_record {
        uint64_t count = 0;
        std::vector<std::pair<long, std::string>> first;
    };
    const std::map<std::string, kind_record>& kinds() const { return kinds_; }
    uint64_t count(const std::string& kind) const;

    // The lines of the warning part of the summary.
    std::string report() const;

private:
    std::map<std::string, kind_record> kinds_;
};

// The kinds of work a conversion is bounded in.
enum class work {
    painting,   // flashes and strokes, pixel rows by the work of each
    copies,     // step-and-repeat copies: all the work of their block again
    regions,    // region and polygon edges by the pixel rows they span
    chords,     // arcs and circles drawn as chords
    moves,      // moves written to the plot
    macros,     // aperture macro bodies expanded, by their characters
};

// The work of one conversion, bounded so that a small file cannot keep a run
// busy for minutes: each pass charges what it is about to do before doing
// it, in units of about a nanosecond of the slowest build the tests run
// (unoptimised, with sanitizers), and the run ends with a failure naming
// the kind that took most of the work once the total passes the bound. The
// bound is that of a one-megabyte input, and grows with larger ones.
class work_meter {
public:
    static constexpr double bound_per_megabyte = 4e9;
    static constexpr double move_work = 250;  // one move formatted and written

    explicit work_meter(uint64_t input_bytes);
    // `units` more of `kind`, at `line` (0: none); throws failure past the
    // bound.
    void charge(work kind, double units, long line);
    double total() const { return total_; }

private:
    double bound_, total_ = 0;
    double units_[6] = {};
    long first_[6] = {};
};

// Text of a length in mil as "12.345 mm (0.4860 in)".
std::string mm_inch(double mil);

}  // namespace plotprep
