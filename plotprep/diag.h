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

// Text of a length in mil as "12.345 mm (0.4860 in)".
std::string mm_inch(double mil);

}  // namespace plotprep
