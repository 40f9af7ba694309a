// Converting a program of the tool set's dialect into G-code for a today's
// controller: millimetres, absolute, one source move a line, exact values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "milcode/summary.h"
#include "milcode/timing.h"

namespace milpost {

enum class dialect : uint8_t { grbl, linuxcnc, mach3 };

// Numbers are kept as whole thousandths, so that what the user asked is
// written exactly.
struct settings {
    milpost::dialect dialect = dialect::grbl;
    int64_t feed = 0;       // cutting feed, 0.001 mm/min; 0: from the program's F
    int64_t plunge = 0;     // feed straight down, 0.001 mm/min; 0: the cutting feed
    int64_t spindle = 0;    // 0.001 rpm; 0: no spindle words
    int64_t dwell = 2000;   // 0.001 s of spin-up after the spindle is switched on
    int64_t approach = 0;   // 0.01 mm; 0: rapids down are written as they are
    int64_t area_w = 0, area_h = 0;  // 0.001 mm; 0: no work area to fit
    milcode::motion_limits limits;   // for the time estimate
};

// The fastest feed accepted, from the command line or the program.
constexpr int64_t max_feed = 60000 * 1000;

// How a conversion ended: status 0, or the exit status and the message
// (without the program's name).
struct outcome {
    int status = 0;
    std::string message;
};

// Reads the program from `in` (its name for messages and the comment is
// `source`) and writes the conversion to `out`. The figures of what was
// written go to `sum`. A failure is told as soon as it is found; what was
// written to `out` by then must be thrown away. A write error on `out` is
// left for the caller to find (ferror).
outcome convert(std::FILE* in, const std::string& source, const settings& s, std::FILE* out,
                milcode::summary& sum);

// "12", "0.4", "-0.1": `v` hundredths, exactly, without trailing zeros.
// Writes into `p` and returns the end.
char* put_hundredths(char* p, int64_t v);
// The same for thousandths.
char* put_thousandths(char* p, int64_t v);
std::string thousandths_text(int64_t v);

// The comment line naming the source: "(" ... ")", at most 79 characters.
std::string source_comment(const std::string& name, milpost::dialect d);

}  // namespace milpost
