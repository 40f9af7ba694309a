// Reading milling programs, one line at a time, into the moves they make.
//
// Two dialects are read:
// - the tool set's own: a first line "G29" (or "G29 F" and the feed in
//   0.01 mm/s), then lines of words, each a letter G, X, Y, Z or F and a
//   whole number (signed except after G), no letter twice, G only as 0, 1
//   or 29 ("G00", "G01", "G29" or without the leading zero). Coordinates
//   are 0.01 mm, absolute, Z up with the work surface at Z 0. Lines without
//   a G word move in the mode of the last one (rapid before any); G29 sets
//   no mode. F on any line sets the feed from there on.
// - the G-code of today's controllers as milpost writes it: G0/G1 with
//   decimal coordinates in mm (G21) or inches (G20), G90, G94, G17, F in
//   units a minute, S, M3/M5, G4 P (seconds), M2/M30, N line numbers,
//   comments in parentheses or after ";", a "%" line. Letters in either
//   case. Values are taken to the nearest 0.01 mm. Nothing after the line
//   with M2 or M30 is read.
// The first line that either dialect can read decides: the tool set's when
// it reads there (so "G00 X5" is 0.05 mm), today's when only that one does
// (a comment, "G21", a decimal). Lines before it are bad lines of both.
// The tool starts at X0 Y0 Z0, in rapid mode.
//
// Use:
//     milcode::reader rd(f);
//     milcode::event e;
//     while (rd.next(e)) { ... e.kind, e.mv ... }
//     if (rd.end() != milcode::read_end::done) complain(end_message(rd, name));
//
// The input is read once, in blocks, from its current position (a pipe
// works); one line is kept at a time, so memory does not depend on the
// program. A byte 0x1A ends the program, as in a DOS text file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace milcode {

struct position {
    int64_t x = 0, y = 0, z = 0;  // 0.01 mm
    bool operator==(const position&) const = default;
};

// The axes a line gives.
enum axis_bits : uint8_t { axis_x = 1, axis_y = 2, axis_z = 4 };

// One line that moves the tool.
struct move {
    position from, to;
    bool feed = false;    // G1 mode (else G0, a rapid)
    bool plunge = false;  // straight down, to below Z 0
    uint8_t axes = 0;     // axis_bits of the words the line gives
    double rate = 0;      // the feed in force, mm/min; 0 while none was given
    bool moves_xy() const { return from.x != to.x || from.y != to.y; }
    // The lower end of the move: below 0 the tool is in the material.
    int64_t depth_z() const { return from.z < to.z ? from.z : to.z; }
    // A feed move in the material; every other move is travel.
    bool cuts() const { return feed && !plunge && depth_z() < 0; }
};

// The move from `from` to the point the line gives: the axes in `axes` take
// their values from `to`, the others stay.
move make_move(const position& from, const position& to, uint8_t axes, bool feed, double rate);

enum class dialect : uint8_t {
    native,  // the tool set's own
    today,   // today's G-code subset
};

// What a line of the program does, in order.
struct event {
    enum kind_t : uint8_t {
        move,     // `mv`
        dwell,    // `seconds` of waiting (G4)
        spindle,  // on clockwise at `rpm` (M3), or off (`rpm` 0, M5)
        bad,      // a line that cannot be read: `text`, without its line end
    };
    kind_t kind = move;
    milcode::move mv;
    double seconds = 0;
    double rpm = 0;
    std::string_view text;  // valid until the next call of next()
    uint64_t line = 0;      // its line number, from 1
};

// How a reading ended.
enum class read_end : uint8_t {
    more,           // not yet
    done,           // the end of the input, a byte 0x1A or M2/M30
    read_error,     // the input could not be read; error() holds errno
    line_too_long,  // a line longer than max_line: the input is no program
    too_large,      // more than max_bytes: the input is no program
};

class reader {
public:
    // A line that no writer comes near; it also ends an endless input
    // without line ends (such as /dev/zero) at once.
    static constexpr size_t max_line = 4096;
    // A size limit that ends any other endless input: 40 times the largest
    // program a picture of 8000 x 6000 pixels gives.
    static constexpr uint64_t max_bytes = uint64_t{1} << 30;

    // Reads `f` (not closed here). `native_only` reads every line in the
    // tool set's dialect, for tools that convert it.
    // `limit` replaces max_bytes (for tests).
    explicit reader(std::FILE* f, bool native_only = false, uint64_t limit = max_bytes);

    // The next event; false when reading has ended (see end()). Lines that
    // neither move, wait nor switch the spindle give no event.
    bool next(event& e);

    read_end end() const { return end_; }
    int error() const { return error_; }           // errno of a read error
    uint64_t line() const { return line_no_; }     // the last line read
    dialect read_as() const { return dialect_; }   // native until decided
    // The feed the program has set, mm/min; 0 when none so far.
    double feed() const { return rate_; }

private:
    bool next_line(std::string_view& line);
    bool native_line(std::string_view s, event& e);
    bool today_line(std::string_view s, event& e, bool commit);
    void queue_move(event& e, const position& to, uint8_t axes);

    std::FILE* f_;
    std::vector<char> block_;
    size_t pos_ = 0, fill_ = 0;
    uint64_t bytes_ = 0, limit_;
    std::string line_;
    bool native_only_;
    bool decided_ = false;
    dialect dialect_ = dialect::native;
    read_end end_ = read_end::more;
    int error_ = 0;
    uint64_t line_no_ = 0;

    // The modal state carried from line to line.
    position at_;
    bool feed_mode_ = false;
    double rate_ = 0;        // mm/min
    bool inches_ = false;    // G20
    double spindle_rpm_ = 0; // S in force
    bool spindle_on_ = false;
    bool ending_ = false;    // M2 or M30 read: the program ends after its line
    // Events of one line of today's G-code, handed out in order.
    event queue_[3];
    int queued_ = 0, taken_ = 0;
};

// A line of text shown in a message: at most 60 bytes, bytes outside
// printable ASCII as "?", "..." when cut.
std::string shown_line(std::string_view text);

// "cannot read" and the reason of a reading that ended in a failure, for a
// message about `file`: "line 7 of m.mil is longer than 4096 bytes".
std::string end_message(const reader& r, const std::string& file);

}  // namespace milcode
