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

#define PLOTPREP_USAGE                                                                                    \
    "usage: plotprep [--pen P] [--pen-select N] [--tool T] [--format N.M] [--zeros lz|tz] [--units inch|mm]\n" \
    "                INPUT [INPUT...] OUTPUT\n"

const char* usage_text =
    PLOTPREP_USAGE
    "\n"
    "Converts a Gerber RS-274X copper layer, an Excellon drill file or an HP-GL\n"
    "plot INPUT into the plot file OUTPUT that boardmill reads: one PU or PD move\n"
    "a line, absolute, in 0.001 inch. The format is told by the content. Several\n"
    "Excellon files (plated and non-plated holes) make one drill plot.\n"
    "\n"
    "  --pen P         the pen width that will be given to boardmill, 1..100\n"
    "                  (default 10); copper areas are written for it\n"
    "  --pen-select N  HP-GL: keep only the drawing of pen N (default: all pens)\n"
    "  --tool T        Excellon: keep only the holes of tool T (default: all)\n"
    "  --format N.M    Excellon: numbers have N integer and M decimal digits\n"
    "  --zeros lz|tz   Excellon: LZ, leading zeros kept (trailing ones omitted),\n"
    "                  or TZ, trailing zeros kept (leading ones omitted)\n"
    "  --units inch|mm Excellon: the units of the numbers\n"
    "                  (without these, as the file says or its numbers tell)\n"
    "  --help          show this text\n"
    "\n"
    "A summary goes to standard error. Exit status: 0 done, 1 the input could\n"
    "not be converted (OUTPUT is then left as it was), 2 wrong command line.\n"
    "CNC_THREADS=n in the environment: at most n threads (default one a core).\n";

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

// N.M, each one digit, N from 1.
bool format_arg(const std::string& v, settings& s) {
    if (v.size() != 3 || v[1] != '.' || v[0] < '1' || v[0] > '9' || v[2] < '0' || v[2] > '9') return false;
    s.int_digits = v[0] - '0';
    s.dec_digits = v[2] - '0';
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
            if (name != "--pen" && name != "--pen-select" && name != "--tool" && name != "--format" &&
                name != "--zeros" && name != "--units")
                return "unknown option " + name;
            if (!inline_value) {
                if (i + 1 >= args.size()) return name + " needs a value";
                value = args[++i];
            }
            long v;
            if (name == "--pen") {
                if (!number_arg(value, 1, 100, v)) return "--pen needs a whole number from 1 to 100, not '" + value + "'";
                s.pen = static_cast<int>(v);
            } else if (name == "--format") {
                if (!format_arg(value, s)) return "--format needs N.M, integer and decimal digits such as 2.4, not '" + value + "'";
            } else if (name == "--zeros") {
                if (value != "lz" && value != "tz") return "--zeros needs lz or tz, not '" + value + "'";
                s.lz = value == "lz";
            } else if (name == "--units") {
                if (value != "inch" && value != "mm") return "--units needs inch or mm, not '" + value + "'";
                s.units = value == "inch" ? unit::inch : unit::mm;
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
    if (names.size() < 2) return "INPUT and OUTPUT are needed";
    s.output = names.back();
    names.pop_back();
    s.inputs = names;
    s.input = names[0];
    for (const std::string& n : names)
        if (n.empty()) return "INPUT and OUTPUT are needed";
    if (s.output.empty()) return "INPUT and OUTPUT are needed";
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

// One input of a run and what its conversion told.
struct conversion {
    settings s;
    diag d;
    summary sum;
    format f = format::unknown;
};

// Converts every input into one plot; throws failure, with `current` the
// input concerned.
void convert_all(const settings& s, std::vector<conversion>& parts, size_t& current) {
    for (current = 0; current < parts.size(); ++current) {
        conversion& p = parts[current];
        p.s = s;
        p.s.input = s.inputs[current];
        p.f = sniff(p.s.input);
        if (p.f == format::unknown)
            throw failure(msg::unknown_format, {});
        if (parts.size() > 1 && p.f != format::excellon)
            throw failure(msg::not_excellon, {});
        if (current > 0) continue;
        bool drl = p.f == format::excellon;
        if (s.tool >= 0 && !drl) p.d.warn("--tool applies to Excellon files only: ignored", 0, "");
        if (s.pen_select >= 0 && p.f != format::hpgl) p.d.warn("--pen-select applies to HP-GL files only: ignored", 0, "");
        if (!drl && (s.units || s.lz || s.int_digits >= 0))
            p.d.warn("--format, --zeros and --units apply to Excellon files only: ignored", 0, "");
    }
    current = 0;
    plot_writer w(s.output);
    uint64_t read = 0;
    for (current = 0; current < parts.size(); ++current) {
        conversion& p = parts[current];
        if (p.f == format::gerber) convert_gerber(p.s, p.d, p.sum, w);
        else if (p.f == format::excellon) convert_excellon(p.s, p.d, p.sum, w);
        else convert_hpgl(p.s, p.d, p.sum, w);
        for (const auto& t : p.sum.tools) read += t.second.holes;
    }
    current = parts.size() - 1;
    if (parts[0].f == format::excellon && !w.drawn()) {
        if (read > 0 && s.tool >= 0) throw failure("nothing to draw: no holes with tool " + std::to_string(s.tool));
        // No hole at all: one pen-up move is a drill layer that boardmill
        // reads as holding none.
        w.up(0, 0);
    }
    w.commit();
    parts.back().sum.moves = w.moves();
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
    for (const std::string& in : s.inputs)
        if (problem.empty() && plat::same_file(in.c_str(), s.output.c_str()))
            problem = plat::format(msg::output_is_input, {s.output, in});
    if (!problem.empty()) {
        err += "plotprep: " + problem + "\n" PLOTPREP_USAGE;
        return msg::usage.status;
    }
    std::vector<conversion> parts(s.inputs.size());
    size_t current = 0;
    try {
        convert_all(s, parts, current);
    } catch (const failure& e) {
        const conversion& p = parts[current];
        err += p.d.report();
        err += "plotprep: " + s.inputs[current];
        if (e.line > 0) err += ":" + std::to_string(e.line);
        err += std::string(": error: ") + e.what() + "\n";
        return e.status;
    } catch (const std::bad_alloc&) {
        err += "plotprep: " + s.inputs[current] + ": error: " + plat::format(msg::out_of_memory) + "\n";
        return msg::out_of_memory.status;
    }
    for (const conversion& p : parts) {
        err += summary_text(p.s, p.sum, p.f);
        err += p.d.report();
    }
    const summary& last = parts.back().sum;
    bool drill = parts[0].sum.drill;
    err += "plotprep: " + s.output + ": " + number(last.moves) + " moves written" +
           (drill ? " (" + number(last.moves / 4) + " holes)" : " for pen width " + std::to_string(s.pen)) + "\n";
    return 0;
}

}  // namespace plotprep
