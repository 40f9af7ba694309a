// cncjob board: the files a CAD program writes for a board, to isolation,
// drilling and cut-out programs for the machine.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "cncjob/commands.h"
#include "cncjob/drills.h"
#include "cncjob/error.h"
#include "cncjob/jobdir.h"
#include "cncjob/layers.h"
#include "cncjob/options.h"
#include "cncjob/outline.h"
#include "cncjob/proc.h"
#include "cncjob/programs.h"

namespace cncjob {

namespace {

const char* const board_help =
    "usage: cncjob board [options] DIR|FILES...\n"
    "\n"
    "Makes the isolation, drilling and cut-out programs of a board from the\n"
    "Gerber and Excellon (or HP-GL) files that CAD programs write. The layers\n"
    "are found by their Gerber X2 attributes, else by their names (KiCad, Eagle,\n"
    "EasyEDA, Altium/Protel, PADS, DipTrace, gEDA pcb, Fritzing), else by their\n"
    "comments; every drill file is merged into one drill layer.\n"
    "\n"
    "Layers by hand (a layer named here is not looked for among the others):\n"
    "  --top F, --bottom F, --outline F, --drill F (repeatable)\n"
    "Output:\n"
    "  --out DIR             the job folder (default NAME-job in the current folder)\n"
    "  --dialect D           grbl (default), linuxcnc, mach3, or native (the tool\n"
    "                        set's own programs only)\n"
    "  --spindle RPM         spindle on at RPM in every program (default: by hand)\n"
    "  --approach MM         rapid moves down stop MM above the work (default 0.5)\n"
    "Isolation:\n"
    "  --tool-mm D           isolation bit width (default 0.2)\n"
    "  --cut-depth-mm D      isolation depth, 0 to 1 (default 0.05)\n"
    "  --drill-depth-mm D    drilling depth, 0.01 to 10 (default 1.8)\n"
    "  --feed F, --plunge P  isolation feeds in mm/min (defaults 120, 30)\n"
    "  --drill-plunge P      drilling feed in mm/min (default 30)\n"
    "  --one-drill-program   one drilling program with tool changes\n"
    "Cut-out (from the outline layer):\n"
    "  --cutout-tool-mm D    bit diameter (default 2.0)\n"
    "  --cutout-depth-mm D   total depth (default 1.7), in steps of\n"
    "  --cutout-step-mm S    (default 0.5)\n"
    "  --cutout-feed F, --cutout-plunge P   mm/min (defaults 150, 30)\n"
    "  --tabs N              tabs on the outer outline (default 4)\n"
    "  --tab-width-mm W      bridge width (default 2)\n"
    "  --tab-height-mm H     bridge height above the full depth (default 0.5)\n"
    "Double-sided boards:\n"
    "  --align-holes         two alignment holes on the mirror axis\n"
    "  --align-mm D          their diameter (default 3.0)\n"
    "\n"
    "Exit status: 0 done; 1 bad input or a step failed (nothing is left in the\n"
    "output folder's place); 2 wrong command line, or the output folder exists\n"
    "and was not written by cncjob.\n";

struct board_settings {
    machine m;
    double tool_mm = 0.2, cut_depth_mm = 0.05, drill_depth_mm = 1.8;
    double feed = 120, plunge = 30, drill_plunge = 30;
    double cutout_feed = 150, cutout_plunge = 30;
    cutout_settings cut;
    bool one_drill = false, align = false;
    double align_mm = 3.0;
};

std::string mm2(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

std::string base_name(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

std::string stem(const std::string& p) {
    std::string b = base_name(p);
    size_t d = b.find('.');
    return d == 0 || d == std::string::npos ? b : b.substr(0, d);
}

// Runs plotprep; status and its summary.
proc_result plotprep(toolbox& t, const std::vector<std::string>& args) {
    return run_tool(t.path("plotprep"), args, ".", "");
}

std::string plot_failure(const std::string& what, const std::string& file, const proc_result& r) {
    return "converting the " + what + " " + file + ": plotprep failed (status " + std::to_string(r.status) +
           "): " + tail_lines(r.err, 3);
}

bool says_no_holes(const proc_result& r) {
    return r.err.find("nothing to draw") != std::string::npos || r.err.find("no holes") != std::string::npos;
}

// "W x H mm" from the size line of a plotprep summary.
std::string plot_size(const std::string& summary) {
    size_t p = summary.find("  size: ");
    if (p == std::string::npos) return {};
    double w = 0, h = 0;
    const char* c = summary.c_str() + p + 8;
    char* end = nullptr;
    w = std::strtod(c, &end);
    const char* x = std::strstr(end, " x ");
    if (!x) return {};
    h = std::strtod(x + 3, nullptr);
    return mm2(w) + " x " + mm2(h) + " mm";
}

struct drill_file {
    std::string path;
    std::vector<tool_line> tools;
    long holes = 0;
};

// A hole of the job: where boardmill drills it, and its bit.
struct hole {
    point at;         // drill.mil, 0.01 mm
    double diameter;  // mm
    long key;         // diameter in 0.01 mm: holes that agree share a program
};

// Converts each drill file on its own (for its tools and holes), then the
// files that hold holes together into `plot`; a drill layer without holes
// when none does. Returns the files that hold holes.
std::vector<drill_file> drill_layer(toolbox& tools, const std::vector<std::string>& files, const std::string& work,
                                    const std::string& plot) {
    std::vector<drill_file> drills;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string own = work + "/drill" + std::to_string(i) + ".plt";
        proc_result r = plotprep(tools, {files[i], own});
        drill_file d{files[i], summary_tools(r.err), 0};
        if (r.status != 0 && !says_no_holes(r)) throw job_error(1, plot_failure("drill file", files[i], r));
        for (const auto& t : d.tools) d.holes += t.holes;
        if (r.status == 0 && d.holes > 0) {
            drills.push_back(d);
            if (drills.size() == 1) move_file(own, plot);
        }
    }
    if (drills.size() > 1) {
        std::vector<std::string> a;
        for (const auto& d : drills) a.push_back(d.path);
        a.push_back(plot);
        proc_result r = plotprep(tools, a);
        if (r.status != 0) throw job_error(1, plot_failure("drill files", drills[0].path + " ...", r));
    } else if (drills.empty()) {
        // boardmill still reads a drill layer; this one draws nothing.
        write_text(plot, "PU;PA0,0;\r\nPU;PA0,0;\r\n");
    }
    return drills;
}

// The diameter of every hole of drill.mil (`mil`, in the order of the drill
// plot's holes `plot`): each tool of each file converted alone, its holes
// matched by plot position.
std::vector<hole> hole_diameters(toolbox& tools, const std::vector<drill_file>& drills, const std::vector<point>& plot,
                                 const std::vector<point>& mil, const std::string& work,
                                 std::vector<std::string>& notes) {
    std::map<std::pair<long, long>, std::vector<double>> diam_at;
    for (const auto& d : drills) {
        for (const auto& t : d.tools) {
            std::string one = work + "/tool.plt";
            proc_result r = plotprep(tools, {"--tool", std::to_string(t.number), d.path, one});
            if (r.status != 0) throw job_error(1, plot_failure("drill file", d.path, r));
            for (const point& p : plot_holes(read_text(one, "drilling"))) diam_at[{p.x, p.y}].push_back(t.diameter_mm);
        }
    }
    std::vector<hole> holes;
    for (size_t i = 0; i < plot.size(); ++i) {
        auto it = diam_at.find({plot[i].x, plot[i].y});
        if (it == diam_at.end() || it->second.empty())
            throw job_error(1, "drilling: no diameter found for the hole at plot " + std::to_string(plot[i].x) + "," +
                                   std::to_string(plot[i].y));
        double dm = it->second.front();
        it->second.erase(it->second.begin());
        if (dm < 0) {
            dm = 0;
            notes.push_back("a drill tool without a diameter is drilled as drill-0.00mm");
        }
        holes.push_back({mil[i], dm, std::lround(dm * 100)});
    }
    return holes;
}

// The options that take a value.
// clang-format off
const std::set<std::string> board_valued = {
    "top", "bottom", "drill", "outline", "out", "dialect", "spindle", "approach",
    "tool-mm", "cut-depth-mm", "drill-depth-mm", "feed", "plunge", "drill-plunge",
    "cutout-feed", "cutout-plunge", "cutout-tool-mm", "cutout-depth-mm", "cutout-step-mm",
    "tabs", "tab-width-mm", "tab-height-mm", "align-mm"};
// clang-format on

std::string summary_head(const std::string& kind) { return std::string(summary_mark) + ": " + kind + "\n"; }

}  // namespace

int board_command(const std::vector<std::string>& args, std::string& report) {
    options o(args, board_valued, {"help", "one-drill-program", "align-holes"});
    if (o.has("help")) {
        report = board_help;
        return 0;
    }
    board_settings s;
    s.m = machine_options(o);
    s.tool_mm = o.number("tool-mm", 0.2, 0.01, 2.54);
    s.cut_depth_mm = o.number("cut-depth-mm", 0.05, 0, 1);
    s.drill_depth_mm = o.number("drill-depth-mm", 1.8, 0.01, 10);
    s.feed = o.number("feed", 120, 1, 60000);
    s.plunge = o.number("plunge", 30, 1, 60000);
    s.drill_plunge = o.number("drill-plunge", 30, 1, 60000);
    s.cutout_feed = o.number("cutout-feed", 150, 1, 60000);
    s.cutout_plunge = o.number("cutout-plunge", 30, 1, 60000);
    s.cut.tool_mm = o.number("cutout-tool-mm", 2.0, 0.1, 20);
    s.cut.depth_mm = o.number("cutout-depth-mm", 1.7, 0.01, 20);
    s.cut.step_mm = o.number("cutout-step-mm", 0.5, 0.01, 20);
    s.cut.tabs = static_cast<int>(o.whole("tabs", 4, 0, 100));
    s.cut.tab_width_mm = o.number("tab-width-mm", 2, 0, 100);
    s.cut.tab_height_mm = o.number("tab-height-mm", 0.5, 0, 20);
    s.one_drill = o.has("one-drill-program");
    s.align = o.has("align-holes");
    s.align_mm = o.number("align-mm", 3.0, 0.1, 20);
    if (s.one_drill && s.m.native())
        throw job_error(2,
                        "--one-drill-program needs a machine dialect: the tool set's own programs have no tool change");
    if (s.cut.tab_height_mm >= s.cut.depth_mm && s.cut.tabs > 0)
        throw job_error(2, "--tab-height-mm must be less than --cutout-depth-mm");
    hand_layers hand{o.text("top", ""), o.text("bottom", ""), o.text("outline", ""), o.all("drill")};
    if (o.operands().empty() && hand.top.empty() && hand.bottom.empty())
        throw job_error(2, "name a folder or the files of a board (cncjob board --help)");

    board_files b = find_layers(o.operands(), hand);
    std::string files_text;
    for (const auto& f : b.files) {
        std::string l = f.what == layer::none || f.what == layer::other ? "not used" : layer_name(f.what);
        files_text += "  " + f.path + ": " + l + " (" + f.how + ")\n";
    }
    if (b.top.empty() && b.bottom.empty())
        throw job_error(1, "finding the layers: no copper layer found among the files:\n" + files_text +
                               "name one with --top or --bottom");

    std::string name = o.operands().empty()      ? stem(b.top.empty() ? b.bottom : b.top)
                       : is_dir(o.operands()[0]) ? base_name(o.operands()[0])
                                                 : stem(o.operands()[0]);
    // The outline first: a bad one fails the job before any long step.
    std::vector<cut_path> paths;
    std::vector<std::string> notes;
    if (!b.outline.empty()) {
        int open = 0;
        std::vector<loop> loops = read_outline(b.outline, read_text(b.outline, "cut-out"), open);
        if (open) notes.push_back(std::to_string(open) + " open pieces of the outline layer are not cut");
        paths = cutout_paths(loops, s.cut, notes);
    }

    std::string out = o.text("out", name + "-job");
    job_dir jd(out);
    std::string work = jd / ".work";
    if (::mkdir(work.c_str(), 0755) != 0) throw job_error(1, work + ": cannot create");
    toolbox tools;
    bool two_sided = !b.top.empty() && !b.bottom.empty();
    bool mirror_all = b.top.empty();  // only bottom copper: milled copper side up
    std::string text = summary_head("board");
    text += "Files:\n" + files_text;

    // Copper plots at the pen width of the isolation bit.
    long pen = std::clamp(std::lround(s.tool_mm / 0.0254), 1L, 100L);
    std::string copper_size;
    for (const auto& [file, plot, what] :
         {std::tuple{b.top, "top.plt", "top copper"}, std::tuple{b.bottom, "bottom.plt", "bottom copper"}}) {
        if (file.empty()) continue;
        proc_result r = plotprep(tools, {"--pen", std::to_string(pen), file, work + "/" + plot});
        if (r.status != 0) throw job_error(1, plot_failure(what, file, r));
        if (copper_size.empty()) copper_size = plot_size(r.err);
    }
    check_interrupt();

    std::string drill_plot = work + "/drill.plt";
    std::vector<drill_file> drills = drill_layer(tools, b.drills, work, drill_plot);

    // boardmill: top, bottom and drill plots; depths in 0.01 mm; pen; magnification 1.
    long cut = std::lround(s.cut_depth_mm * 100), dep = std::lround(s.drill_depth_mm * 100);
    auto boardmill = [&](const std::string& dir, const std::string& drill) {
        std::string keys = std::string(b.top.empty() ? "bottom.plt" : "top.plt") + "\r" +
                           (b.bottom.empty() ? "top.plt" : "bottom.plt") + "\r" + drill + "\r" + std::to_string(cut) +
                           "\r" + std::to_string(dep) + "\r" + std::to_string(pen) + "\r1\r";
        proc_result r = run_tool(tools.path("boardmill"), {}, dir, keys);
        if (r.status != 0)
            throw job_error(1, "milling the board: boardmill failed (status " + std::to_string(r.status) +
                                   "): " + tail_lines(r.out + r.err, 2));
    };
    boardmill(work, "drill.plt");
    check_interrupt();
    if (!b.top.empty()) move_file(work + "/top.mil", jd / "top.mil");
    if (!b.bottom.empty()) move_file(work + "/bottom.mil", jd / "bottom.mil");
    move_file(work + "/drill.mil", jd / "drill.mil");

    // The frame: boardmill puts X0 Y0 at the top program's centre; it is
    // read back from where the holes landed.
    std::vector<point> plot_h = plot_holes(read_text(drill_plot, "drilling"));
    std::vector<point> mil_h = mil_holes(read_text(jd / "drill.mil", "drilling"));
    frame fr;
    if (!plot_h.empty()) {
        if (!solve_frame(plot_h, mil_h, fr))
            throw job_error(1, "drilling: the holes of drill.mil (" + std::to_string(mil_h.size()) +
                                   ") do not match the drill plot (" + std::to_string(plot_h.size()) + ")");
    } else if (!paths.empty()) {
        // No hole to tell: a second run on one marker hole.
        std::string probe = work + "/probe";
        ::mkdir(probe.c_str(), 0755);
        for (const char* p : {"top.plt", "bottom.plt"})
            if (is_file(work + "/" + p)) move_file(work + "/" + p, probe + "/" + p);
        write_text(probe + "/mark.plt", "PU;PA0,0;\r\nPU;PA0,0;\r\nPU;PA0,0;\r\nPD;PA0,0;\r\nPU;PA0,0;\r\n");
        boardmill(probe, "mark.plt");
        std::vector<point> m = mil_holes(read_text(probe + "/drill.mil", "finding the frame"));
        if (!solve_frame({point{0, 0}}, m, fr))
            throw job_error(1, "finding the frame: boardmill's marker hole is missing");
    }

    std::vector<hole> holes = hole_diameters(tools, drills, plot_h, mil_h, work, notes);

    std::vector<program_report> progs;
    machine& m = s.m;
    if (!b.top.empty())
        progs.push_back(finish_program(tools, m, jd / "top.mil", jd.path(), "top",
                                       "isolation, top copper, " + mm2(s.tool_mm) + " mm bit", s.feed, s.plunge,
                                       s.tool_mm));
    if (!b.bottom.empty())
        progs.push_back(finish_program(tools, m, jd / "bottom.mil", jd.path(), "bottom",
                                       "isolation, bottom copper (mirrored), " + mm2(s.tool_mm) + " mm bit", s.feed,
                                       s.plunge, s.tool_mm));
    std::map<long, std::vector<point>> by_d;
    for (const auto& h : holes) by_d[h.key].push_back(h.at);
    if (!s.one_drill) {
        for (const auto& [key, pts] : by_d) {
            std::string nm = "drill-" + mm2(key / 100.0) + "mm";
            std::string src = work + "/" + nm + ".mil";
            write_text(src, drill_program(pts, dep, mirror_all));
            progs.push_back(finish_program(
                tools, m, src, jd.path(), nm,
                std::to_string(pts.size()) + (pts.size() == 1 ? " hole, " : " holes, ") + mm2(key / 100.0) + " mm bit",
                s.drill_plunge, s.drill_plunge, key / 100.0));
        }
    } else if (!by_d.empty()) {
        progs.push_back(one_drill_program(tools, m, by_d, dep, mirror_all, s.drill_plunge, work, jd.path()));
    }

    // The cut-out, from the top side.
    std::string board_size;
    if (!paths.empty()) {
        frame_map fm{fr.ox * 0.0254, fr.oy * 0.0254, mirror_all};
        std::string src = work + "/cutout.mil";
        write_text(src, cutout_program(paths, s.cut, fm));
        size_t inner = paths.size() - 1, tabs = paths.back().tabs.size();
        progs.push_back(finish_program(tools, m, src, jd.path(), "cutout",
                                       "cut-out, " + mm2(s.cut.tool_mm) + " mm bit, " + mm2(s.cut.depth_mm) +
                                           " mm deep in steps of " + mm2(s.cut.step_mm) + ", " + std::to_string(tabs) +
                                           " tabs" + (inner ? ", " + std::to_string(inner) + " inner cut-outs" : ""),
                                       s.cutout_feed, s.cutout_plunge, s.cut.tool_mm));
        const loop& outer = paths.back().points;
        double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
        for (const pt& p : outer)
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        board_size = mm2(x1 - x0 - s.cut.tool_mm) + " x " + mm2(y1 - y0 - s.cut.tool_mm) + " mm (outline)";
        if (s.align && two_sided) {
            // On the mirror axis (Y 0), clear of the cut-out by a bit's width.
            double cx = x0 - fm.ox_mm, cx1 = x1 - fm.ox_mm;
            long left = std::lround((cx - s.align_mm - s.cut.tool_mm) * 100);
            long right = std::lround((cx1 + s.align_mm + s.cut.tool_mm) * 100);
            std::string src2 = work + "/align-holes.mil";
            write_text(src2, drill_program({point{left, 0}, point{right, 0}}, dep, false));
            progs.push_back(finish_program(tools, m, src2, jd.path(), "align-holes",
                                           "2 alignment holes, " + mm2(s.align_mm) + " mm bit", s.drill_plunge,
                                           s.drill_plunge, s.align_mm));
        }
    } else {
        notes.push_back("no outline layer: no cut-out program");
    }
    if (s.align && !two_sided) notes.push_back("--align-holes: a single-sided board needs none; not written");
    if (s.align && two_sided && b.outline.empty())
        notes.push_back("--align-holes needs the outline layer; not written");
    if (!drills.empty() && holes.empty()) notes.push_back("the drill files hold no hole");
    if (drills.empty()) notes.push_back("no hole to drill: no drilling program");

    text += "Layers:\n";
    text += "  top copper: " + (b.top.empty() ? std::string("none") : b.top) + "\n";
    text += "  bottom copper: " + (b.bottom.empty() ? std::string("none") : b.bottom) + "\n";
    text += "  outline: " + (b.outline.empty() ? std::string("none") : b.outline) + "\n";
    for (const auto& d : drills)
        text += "  drill: " + d.path + " (" + std::to_string(d.holes) + (d.holes == 1 ? " hole)\n" : " holes)\n");
    if (!board_size.empty())
        text += "Board: " + board_size + "\n";
    else if (!copper_size.empty())
        text += "Board: " + copper_size + " (copper)\n";
    text += "Isolation: " + mm2(s.tool_mm) + " mm bit (pen " + std::to_string(pen) + " mil), " + mm2(s.cut_depth_mm) +
            " mm deep; drilling " + mm2(s.drill_depth_mm) + " mm deep\n";
    text += "Frame: X0 Y0 is the centre of the top program; zero X and Y there, Z on the copper.\n";
    if (two_sided)
        text +=
            "Sides: mill top, drill and cut out from the top; then turn the board over about the X axis\n"
            "  (top edge to bottom edge, the Y axis reversed) and mill bottom.\n";
    else if (mirror_all)
        text += "Sides: only bottom copper: every program is mirrored in Y; mill with the copper side up.\n";
    text += "Programs (" + m.dialect + "):\n";
    for (const auto& p : progs) text += report_lines(p);
    if (!m.native())
        text += "Native programs as boardmill wrote them: " + std::string(b.top.empty() ? "" : "top.mil ") +
                (b.bottom.empty() ? "" : "bottom.mil ") + "drill.mil\n";
    for (const auto& n : notes) text += "Note: " + n + "\n";
    jd.finish(text);
    report = text;
    return 0;
}

}  // namespace cncjob
