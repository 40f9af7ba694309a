// What both commands share: the machine options and the program with tool
// changes.
#include <cstdio>

#include "cncjob/commands.h"
#include "cncjob/error.h"
#include "cncjob/jobdir.h"

namespace cncjob {

machine machine_options(const options& o) {
    machine m;
    m.dialect = o.text("dialect", "grbl");
    if (m.dialect != "grbl" && m.dialect != "linuxcnc" && m.dialect != "mach3" && m.dialect != "native")
        throw job_error(2, "--dialect takes grbl, linuxcnc, mach3 or native, not '" + m.dialect + "'");
    if (o.has("spindle")) m.spindle = std::to_string(o.whole("spindle", 0, 1, 100000));
    m.approach = num(o.number("approach", 0.5, 0, 100));
    return m;
}

namespace {

// 0.01 mm as millimetres, exactly, without trailing zeros.
std::string mm(long v) {
    char b[40];
    long a = v < 0 ? -v : v;
    std::snprintf(b, sizeof b, "%s%ld.%02ld", v < 0 ? "-" : "", a / 100, a % 100);
    std::string s = b;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

program_report one_drill_program(toolbox& tools, const machine& m, const std::map<long, std::vector<point>>& by_d,
                                 long depth, bool mirror, double plunge, const std::string& work,
                                 const std::string& dir) {
    // Figures and preview from the same holes as one program in the tool
    // set's dialect; the tool changes themselves take the operator's time.
    std::vector<point> all;
    for (const auto& [d, pts] : by_d) all.insert(all.end(), pts.begin(), pts.end());
    std::string src = work + "/drill-all.mil";
    write_text(src, drill_program(all, depth, mirror));
    machine probe = m;
    program_report r = finish_program(tools, probe, src, work, "drill-all", "", plunge, plunge, 0);
    move_file(work + "/drill-all.svg", dir + "/drill.svg");

    const char* eol = m.dialect == "mach3" ? "\r\n" : "\n";
    std::string s;
    auto line = [&](const std::string& l) { s += l + eol; };
    line("(cncjob: drilling with " + std::to_string(by_d.size()) + " bits, one plunge a hole)");
    if (m.dialect == "mach3") line("(Mach3: G4 P is in seconds here; turn off 'G4 P in milliseconds')");
    line("G21 G90 G94 G17");
    line("G0 Z2");
    std::string f = num(plunge);
    int k = 0;
    for (const auto& [d, pts] : by_d) {
        ++k;
        std::string bit = mm(d) + " mm";
        if (k > 1) {
            line("G0 Z20");
            if (!m.spindle.empty()) line("M5");
            line("(change to the " + bit + " bit, tool " + std::to_string(k) + ", then zero Z on the copper)");
            std::string stop = "M0";  // GRBL: a pause; the others change the tool
            if (m.dialect != "grbl") stop = std::string("T").append(std::to_string(k)).append(" M6");
            line(stop);
        } else {
            line("(tool 1: the " + bit + " bit, Z zeroed on the copper)");
        }
        if (!m.spindle.empty()) {
            line("M3 S" + m.spindle);
            line("G4 P2");
        }
        line("G0 Z2");
        for (const point& p : pts) {
            line("G0 X" + mm(p.x) + " Y" + mm(mirror ? -p.y : p.y));
            line("G0 Z" + m.approach);
            line("G1 Z-" + mm(depth) + " F" + f);
            line("G0 Z2");
        }
    }
    line("G0 Z20");
    line("G0 X0 Y0");
    if (!m.spindle.empty()) line("M5");
    line(m.dialect == "linuxcnc" ? "M2" : "M30");
    program_report out;
    out.name = "drill" + m.ext();
    write_text(dir + "/" + out.name, s);
    out.what = std::to_string(all.size()) + " holes with " + std::to_string(by_d.size()) + " bits:";
    for (const auto& [d, pts] : by_d)
        out.what.append(" ").append(mm(d)).append(" mm (").append(std::to_string(pts.size())).append(")");
    out.moves = r.moves;
    out.cut = r.cut;
    out.time = r.time.empty() ? "" : r.time + " and the tool changes";
    return out;
}

}  // namespace cncjob
