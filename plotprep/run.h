// One conversion: the command line, the readers, the summary.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plotprep/fixed.h"
#include "plotprep/layer.h"

namespace plotprep {

struct settings {
    int pen = 10;         // pen width boardmill will be given, 1..100
    long pen_select = -1;  // HP-GL pen kept, -1 all
    long tool = -1;        // Excellon tool kept, -1 all
    // How Excellon numbers are read, given on the command line; unset: as
    // the file says or, where it says nothing, as its numbers tell.
    std::optional<unit> units;
    std::optional<bool> lz;   // leading zeros kept (trailing zeros omitted)
    int int_digits = -1, dec_digits = -1;  // --format N.M, -1 unset
    std::string input, output;             // the input being converted
    std::vector<std::string> inputs;       // all of them, in order
};

// What the summary reports besides the warnings.
struct summary {
    std::string format;  // format and units read
    box extent;          // of the drawing, mil
    uint64_t apertures = 0, flashes = 0, strokes = 0, regions = 0, polygons = 0;
    struct tool_record {
        double diameter = -1;  // mil, -1 unknown
        uint64_t holes = 0;    // read
        uint64_t written = 0;  // kept by the selection
    };
    std::map<long, tool_record> tools;  // holes by tool (or pen)
    const char* tool_word = "tool";
    bool drill = false;  // the plot holds holes
    uint64_t moves = 0;
};

class diag;
class plot_writer;

// The readers: each converts `s.input` into `w`, filling `sum`, warning
// through `d`, throwing failure for what ends a run.
void convert_gerber(const settings& s, diag& d, summary& sum, plot_writer& w);
void convert_excellon(const settings& s, diag& d, summary& sum, plot_writer& w);
void convert_hpgl(const settings& s, diag& d, summary& sum, plot_writer& w);

enum class format { unknown, gerber, excellon, hpgl };
// The format told by the first part of the file's content.
format sniff(const std::string& path);

// The whole program: arguments without the program name; messages and the
// summary go to `err`, --help to `out`. Returns the exit status.
int run(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace plotprep
