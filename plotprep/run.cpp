// The command line, the choice of reader and the summary.
#include "plotprep/run.h"

#include <cstdio>
#include <new>

#include "plotprep/diag.h"
#include "plotprep/messages.h"
#include "plotprep/plotout.h"
#include "platform/fileid.h"

namespace plotprep {

namespace {

const char* usage_text =
    "usage: plotprep [--pen P] [--pen-select N] [--tool T] INPUT OUTPUT\n"
    "\n"
    "Converts a Gerber RS-274X copper layer, an Excellon drill file or an HP-GL\n"
    "plot INPUT into the plot file OUTPUT that boardmill reads: one PU or PD move\n"
    "a line, absolute, in 0.001 inch. The format is told by the content.\n"
    "\n"
    "  --pen P         the pen width that will be given to boardmill, 1..100\n"
    "                  (default 10); copper areas are written for it\n"
    "  --pen-select N  HP-GL: keep only the drawing of pen N (default: all pens)\n"
    "  --tool T        Excellon: keep only the holes of tool T (default: all)\n"
    "  --help          show this text\n"
    "\n"
    "A summary goes to standard error. Exit status: 0 done, 1 the input could\n"
    "not be converted (OUTPUT is then left as it was), 2 wrong command line.\n";

bool number_arg(const std::string& s, long lo, long hi, long& out) {
    if (s.empty() || s.size() > 10) return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// Parses the arguments into `s`; an empty result means success.
std::string parse(const std::vector<std::string>& args, settings& s, bool& help) {
    std::vector<std::string> names;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--") {
            options = false;
            continue;
        }
        if (options && a == "--help") {
            help = true;
            return {};
        }
        if (options && a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string name = a, value;
            size_t eq = a.find('=');
            bool inline_value = eq != std::string::npos;
            if (inline_value) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
            }
            if (name != "--pen" && name != "--pen-select" && name != "--tool") return "unknown option " + name;
            if (!inline_value) {
                if (i + 1 >= args.size()) return name + " needs a value";
                value = args[++i];
            }
            long v;
            if (name == "--pen") {
                if (!number_arg(value, 1, 100, v)) return "--pen needs a whole number from 1 to 100, not '" + value + "'";
                s.pen = static_cast<int>(v);
            } else if (name == "--pen-select") {
                if (!number_arg(value, 1, 999999999, v)) return "--pen-select needs a pen number from 1, not '" + value + "'";
                s.pen_select = v;
            } else {
                if (!number_arg(value, 0, 999999999, v)) return "--tool needs a tool number, not '" + value + "'";
                s.tool = v;
            }
            continue;
        }
        if (options && a.size() > 1 && a[0] == '-') return "unknown option " + a;
        names.push_back(a);
    }
    if (names.size() != 2) return "INPUT and OUTPUT are needed";
    s.input = names[0];
    s.output = names[1];
    if (s.input.empty() || s.output.empty()) return "INPUT and OUTPUT are needed";
    return {};
}

std::string number(uint64_t v) { return std::to_string(v); }

std::string extent_text(const box& b) {
    if (b.empty()) return "  extent: empty\n";
    char mil[160];
    std::snprintf(mil, sizeof mil, "  extent: x %.6f .. %.6f mil, y %.6f .. %.6f mil\n", b.x0, b.x1, b.y0, b.y1);
    return mil + std::string("  extent: x ") + mm_inch(b.x0) + " .. " + mm_inch(b.x1) + ", y " + mm_inch(b.y0) +
           " .. " + mm_inch(b.y1) + "\n  size: " + mm_inch(b.x1 - b.x0) + " x " + mm_inch(b.y1 - b.y0) + "\n";
}

std::string summary_text(const settings& s, const summary& sum, format f) {
    std::string t = "plotprep: " + s.input + ": " + sum.format + "\n" + extent_text(sum.extent);
    if (f == format::gerber)
        t += "  apertures " + number(sum.apertures) + ", flashes " + number(sum.flashes) + ", strokes " +
             number(sum.strokes) + ", regions " + number(sum.regions) + "\n";
    if (f == format::hpgl && !sum.drill)
        t += "  strokes " + number(sum.strokes) + ", filled polygons " + number(sum.polygons) + "\n";
    if (!sum.tools.empty()) {
        uint64_t total = 0, written = 0;
        for (const auto& [n, r] : sum.tools) {
            total += r.holes;
            written += r.written;
            t += std::string("  ") + sum.tool_word + " " + std::to_string(n);
            if (r.diameter >= 0) t += ", diameter " + mm_inch(r.diameter);
            t += ": " + number(r.holes) + (r.holes == 1 ? " hole" : " holes");
            if (r.written != r.holes) t += ", " + number(r.written) + " written";
            t += "\n";
        }
        t += "  holes " + number(total) + ", written " + number(written) + "\n";
    }
    return t;
}

}  // namespace

int run(const std::vector<std::string>& args, std::string& out, std::string& err) {
    settings s;
    bool help = false;
    std::string problem = parse(args, s, help);
    if (help) {
        out += usage_text;
        return 0;
    }
    // An output that is the input (by any name or link) would be replaced
    // by the very run that reads it.
    if (problem.empty() && plat::same_file(s.input.c_str(), s.output.c_str()))
        problem = plat::format(msg::output_is_input, {s.output, s.input});
    if (!problem.empty()) {
        err += "plotprep: " + problem + "\nusage: plotprep [--pen P] [--pen-select N] [--tool T] INPUT OUTPUT\n";
        return msg::usage.status;
    }
    diag d;
    summary sum;
    format f = format::unknown;
    try {
        f = sniff(s.input);
        if (f == format::unknown)
            throw failure(msg::unknown_format, {});
        if (s.tool >= 0 && f != format::excellon) d.warn("--tool applies to Excellon files only: ignored", 0, "");
        if (s.pen_select >= 0 && f != format::hpgl) d.warn("--pen-select applies to HP-GL files only: ignored", 0, "");
        plot_writer w(s.output);
        if (f == format::gerber) convert_gerber(s, d, sum, w);
        else if (f == format::excellon) convert_excellon(s, d, sum, w);
        else convert_hpgl(s, d, sum, w);
        w.commit();
        sum.moves = w.moves();
    } catch (const failure& e) {
        err += d.report();
        err += "plotprep: " + s.input;
        if (e.line > 0) err += ":" + std::to_string(e.line);
        err += std::string(": error: ") + e.what() + "\n";
        return e.status;
    } catch (const std::bad_alloc&) {
        err += "plotprep: " + s.input + ": error: " + plat::format(msg::out_of_memory) + "\n";
        return msg::out_of_memory.status;
    }
    err += summary_text(s, sum, f);
    err += d.report();
    err += "plotprep: " + s.output + ": " + number(sum.moves) + " moves written" +
           (sum.drill ? " (" + number(sum.moves / 4) + " holes)" : " for pen width " + std::to_string(s.pen)) + "\n";
    return 0;
}

}  // namespace plotprep
