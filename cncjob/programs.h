// What every job does with a program once it exists in the tool set's own
// dialect: the conversion for the machine (milpost), the preview (milview)
// and the figures of the summary.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cncjob {

// The other programs, found beside cncjob or on PATH when first needed.
class toolbox {
public:
    const std::string& path(const std::string& name);
    // Whether `name --help` mentions `option` (newer versions of a program).
    bool offers(const std::string& name, const std::string& option);

private:
    std::map<std::string, std::string> found_, help_;
};

struct machine {
    std::string dialect = "grbl";  // grbl, linuxcnc, mach3 or native
    std::string spindle;           // RPM as given, empty for none
    std::string approach = "0.5";  // mm
    bool native() const { return dialect == "native"; }
    std::string ext() const;  // ".nc", ".ngc", ".tap" or ".mil"
};

struct program_report {
    std::string name;  // file in the job folder
    std::string what;  // its tool and purpose
    std::string moves, cut, time;
};

// Converts `native` (a file in the tool set's dialect) into `dir/<name><ext>`
// at the feeds given (mm/min) and draws `dir/<name>.svg` from it, as wide
// as the bit of `tool_mm` where milview can draw that, and the page
// `dir/<name>.html` where milview makes one. In the
// native dialect `native` itself is the program and is moved to
// `dir/<name>.mil` unless it is there already.
program_report finish_program(toolbox& tools, const machine& m, const std::string& native, const std::string& dir,
                              const std::string& name, const std::string& what, double feed, double plunge,
                              double tool_mm);

// The two lines of the summary for one program.
std::string report_lines(const program_report& p);

// The estimated time of a milpost summary ("H:MM:SS"), empty when none.
std::string summary_time(const std::string& summary);

// A number for a command line: at most three decimals, no trailing zeros.
std::string num(double v);

// The report lines of a step that failed: its last lines of output.
std::string tail_lines(const std::string& out, size_t lines);

}  // namespace cncjob
